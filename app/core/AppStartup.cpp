#include "core/AppStartup.h"

#include "core/AppController.h"
#include "services/Localization.h"

#include "ferro/engine/AppHost.h"

#include <QCoreApplication>

#include <stdexcept>

namespace ferro::core {

QCoro::Task<AppController*> startApplication(engine::AppHost& host, RootBuilder buildRoot)
{
    // The engine creates the application object before it calls the entry
    // point; storage and assets are reachable through the host from here on.
    if (!QCoreApplication::instance())
        throw std::logic_error("startApplication: no Qt application object");

    co_await initLocalization(host);

    // Lives until the process ends: every screen refers to it. The
    // application object owns it, so it goes only after the window (and
    // with it every screen) is gone, and leak checkers see an owner.
    auto* controller = new AppController(QCoreApplication::instance());
    host.setRootWidget(buildRoot(*controller, host));
    co_return controller;
}

}  // namespace ferro::core
