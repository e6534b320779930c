// The application library's entry point, called by the engine on the
// interface thread once the window's view and the native plug-ins exist.
//
// One window per user and desktop session: a start that finds Ferrolock
// running hands it the files it was started with and ends the host's loop
// before anything is shown. Otherwise it returns at once; the start-up
// continues as a coroutine: the stored or system language is loaded first,
// then the one AppController is created and the shell is handed to the host.
// Nothing is shown before that. Files the host was started with are then
// chosen as if the user had picked them, and so are the files of later starts,
// which also bring the window to the front.
#include "core/AppController.h"
#include "core/AppStartup.h"
#include "core/CommandLineFiles.h"
#include "services/SingleInstance.h"
#include "ui/AppRoot.h"
#include "ui/Messages.h"

#include "ferro/engine/AppHost.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorosignal.h>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

QPointer<QWidget> g_root;

QWidget* buildRoot(ferro::core::AppController& controller, ferro::engine::AppHost& host)
{
    g_root = new ferro::ui::AppRoot(controller, host);
    return g_root;
}

// Ends the host's message loop: Qt's on Linux, the host's own on Windows.
void endHostLoop()
{
#if defined(Q_OS_WIN)
    ::PostQuitMessage(0);
#else
    QCoreApplication::exit(0);
#endif
}

void bringToFront(QWidget* root)
{
    if (!root)
        return;
    QWidget* window = root->window();
#if defined(Q_OS_WIN)
    // The view is a child of the host's native window, which is what comes
    // to the front.
    const HWND top = ::GetAncestor(reinterpret_cast<HWND>(window->winId()), GA_ROOT);
    if (::IsIconic(top))
        ::ShowWindow(top, SW_RESTORE);
    ::SetForegroundWindow(top);
#else
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
#endif
}

// Files of a later start: chosen as at start-up once no lock or unlock runs.
QCoro::Task<> openHandedOver(ferro::core::AppController& controller, QStringList files)
{
    bringToFront(g_root);
    while (controller.busy())
        co_await qCoro(&controller, &ferro::core::AppController::changed);
    const std::optional<QString> refusal = co_await ferro::core::openCommandLineFiles(controller, std::move(files));
    if (refusal && g_root)
        ferro::ui::showMessage(g_root, *refusal);
}

QCoro::Task<> start(ferro::engine::AppHost& host, ferro::services::SingleInstance* instance)
{
    ferro::core::AppController* controller =
        co_await ferro::core::startApplication(host, &buildRoot, &ferro::ui::showMessage);
    instance->setReceiver([controller](QStringList files) { openHandedOver(*controller, std::move(files)); });
}

}  // namespace

extern "C" FERRO_APP_EXPORT void ferro_app_main(ferro::engine::AppHost* host)
{
    // Lives as long as the application object.
    auto* instance = new ferro::services::SingleInstance(ferro::services::instanceAddress(), qApp);
    if (instance->claim(host->arguments()) == ferro::services::SingleInstance::Role::handedOver) {
        endHostLoop();
        return;
    }
    // Not awaited: the coroutine finishes on the interface thread's event loop.
    start(*host, instance);
}
