// Once-per-run check for a newer version on the makers' download server.
//
// The server holds "<DOWNLOAD_BASE><slug>.version", a text file with the latest
// version number. checkForUpdate() starts one GET per product slug and run
// (a process-wide map keeps the pending result, so rebuilding the header
// never asks again) and finishes with the newer version text, or nothing.
// Every failure (no network, status other than 200, timeout, unreadable body)
// ends as nothing, silently.
#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferro::services {

inline constexpr const char* APP_VERSION = "1.0.4";
inline constexpr const char* PRODUCT_SLUG = "ferro-lock";
// The whole check, connection and body included, must finish within this.
inline constexpr int kUpdateCheckMillis = 6000;

struct UpdateSource {
    QString downloadBase;     // ends in "/downloads/"
    QString slug;             // product name in download paths
    QString installerSuffix;  // empty on a platform without an installer
    QString currentVersion;
    int timeoutMillis = kUpdateCheckMillis;

    QUrl versionUrl() const { return QUrl(downloadBase + slug + QStringLiteral(".version")); }
    QUrl downloadUrl() const { return QUrl(downloadBase + slug + installerSuffix); }
};

// The build's DOWNLOAD_BASE, PRODUCT_SLUG, this platform's installer suffix
// ("-setup.exe" on Windows, none elsewhere) and APP_VERSION.
UpdateSource defaultUpdateSource();

// The source checkForUpdate() and updateDownloadUrl() use; tests point it at
// a local server. Call on the interface thread.
void setUpdateSource(const UpdateSource& source);
const UpdateSource& updateSource();

// The newer version text, or nothing. At most one request per slug and run;
// the request runs on the interface thread's event loop without blocking it.
QFuture<std::optional<QString>> checkForUpdate();

// Splits at "." and "+", compares the first three pieces as decimal integers
// (an invalid or missing piece counts 0).
bool isNewerVersion(const QString& candidate, const QString& current);

QUrl updateDownloadUrl();

}  // namespace ferro::services
