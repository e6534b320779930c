// The application's start-up sequence: language first, then the controller
// and the root widget, then the files named on the command line.
#include "core/AppStartup.h"

#include "core/AppController.h"
#include "core/CommandLineFiles.h"
#include "services/Localization.h"

#include "ferro/engine/AppHost.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace ferro::core {

QCoro::Task<AppController*> startApplication(engine::AppHost& host, RootBuilder buildRoot, MessageShower showMessage)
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
    QPointer<QWidget> root = buildRoot(*controller, host);
    host.setRootWidget(root);

    // After the root exists, so a refusal has a window to be shown in.
    const std::optional<QString> refusal = co_await openCommandLineFiles(*controller, host.arguments());
    if (refusal && showMessage && root)
        showMessage(root, *refusal);
    co_return controller;
}

}  // namespace ferro::core
