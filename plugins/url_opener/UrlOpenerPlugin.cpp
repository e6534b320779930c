// The URL-opener plug-in: "open" {"url": text} -> bool (whether the browser
// took it).
//
// Only http and https addresses with a host are opened. Handing any scheme to
// the desktop would let a message start local programs or open files
// (file:, custom protocol handlers), so everything else answers an error.
#include "ferro/plugins/UrlOpenerPlugin.h"

#include "ferro/engine/PluginRegistrar.h"

#include <QUrl>
#include <QVariantMap>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <QDesktopServices>
#endif

namespace {

// Hands a checked address to the user's browser.
bool openInBrowser(const QUrl& url)
{
#if defined(_WIN32)
    // Percent-encoded, so the shell gets one plain ASCII address; a result
    // above 32 means the shell handed it on.
    const std::wstring address = QString::fromLatin1(url.toEncoded()).toStdWString();
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
#else
    return QDesktopServices::openUrl(url);
#endif
}

}  // namespace

extern "C" FERRO_PLUGIN_EXPORT void ferro_url_opener_register(ferro::engine::PluginRegistrar* registrar)
{
    registrar->messenger().setMethodHandler(
        QString::fromLatin1(kUrlOpenerChannel),
        [](const QString& method, const QVariant& arguments,
           std::unique_ptr<ferro::engine::MethodResponder> responder) {
            if (method != QLatin1String("open")) {
                responder->error(QStringLiteral("unknown-method"), method);
                return;
            }
            const QVariant text = arguments.toMap().value(QStringLiteral("url"));
            const QUrl url(text.toString(), QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (text.typeId() != QMetaType::QString || !url.isValid() ||
                (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
                responder->error(QStringLiteral("unsupported-url"),
                                 QStringLiteral("only http and https addresses are opened"));
                return;
            }
            responder->success(openInBrowser(url));
        });
}
