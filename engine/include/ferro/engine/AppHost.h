// What the engine offers the application library (data/app.so).
//
// The engine loads app.so, and once its view controller exists and the native
// plug-ins are registered it calls the library's exported entry point
//
//     extern "C" FERRO_APP_EXPORT void ferro_app_main(ferro::engine::AppHost* host);
//
// on the interface thread. The entry point may return before the interface is
// ready (it awaits the stored language first); it shows its interface by
// handing a root widget to setRootWidget. The first frame counts as drawn only
// after a root widget was set and rendered, so the window never shows empty.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

namespace ferro::engine {

class Messenger;
class AssetLoader;

class AppHost {
public:
    virtual ~AppHost() = default;

    // Messaging between the application and the native plug-ins.
    virtual Messenger& messenger() = 0;
    // Read-only access to the assets folder inside data/.
    virtual AssetLoader& assets() = 0;
    // The application's root widget; the engine's view takes ownership.
    virtual void setRootWidget(QWidget* root) = 0;
    // The host's command-line arguments as texts: files to open. Bytes that
    // are not UTF-8 are held as U+DC80 to U+DCFF (ArgumentText.h), so a file
    // is opened by the bytes the system gave.
    virtual QStringList arguments() const = 0;
};

// Name of the exported entry point the engine resolves in app.so.
inline constexpr const char* kAppEntryPointSymbol = "ferro_app_main";
using AppEntryPoint = void (*)(AppHost*);

}  // namespace ferro::engine

#if defined(_WIN32)
#define FERRO_APP_EXPORT __declspec(dllexport)
#else
#define FERRO_APP_EXPORT __attribute__((visibility("default")))
#endif
