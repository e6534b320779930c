// The application library's entry point, called by the engine on the
// interface thread once the window's view and the native plug-ins exist.
//
// It returns at once; the start-up continues as a coroutine: the stored or
// system language is loaded first, then the one AppController is created and
// the shell is handed to the host. Nothing is shown before that. Files the
// host was started with are then chosen as if the user had picked them.
#include "core/AppController.h"
#include "core/AppStartup.h"
#include "ui/AppRoot.h"
#include "ui/Messages.h"

#include "ferro/engine/AppHost.h"

namespace {

QWidget* buildRoot(ferro::core::AppController& controller, ferro::engine::AppHost& host)
{
    return new ferro::ui::AppRoot(controller, host);
}

}  // namespace

extern "C" FERRO_APP_EXPORT void ferro_app_main(ferro::engine::AppHost* host)
{
    // Not awaited: the coroutine finishes on the interface thread's event loop.
    ferro::core::startApplication(*host, &buildRoot, &ferro::ui::showMessage);
}
