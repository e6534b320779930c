// The once-per-run update check: one GET of the version file per product
// slug, limited to a few seconds in all, silent on every failure.
#include "services/UpdateCheck.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

#ifndef FERRO_DOWNLOAD_BASE
#error "FERRO_DOWNLOAD_BASE must be set by the build (CMake cache setting DOWNLOAD_BASE)"
#endif

namespace ferro::services {

namespace {

// A version file is a few bytes; anything far larger is not one, and is not
// worth holding in memory.
constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

UpdateSource& sourceStorage()
{
    static UpdateSource source = defaultUpdateSource();
    return source;
}

// Pending results by slug: created when first used and never cleared, so each
// slug is asked at most once per run.
QHash<QString, QFuture<std::optional<QString>>>& pendingBySlug()
{
    static QHash<QString, QFuture<std::optional<QString>>> map;
    return map;
}

QNetworkAccessManager& network()
{
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    return *manager;
}

qlonglong pieceValue(const QStringList& pieces, int index)
{
    if (index >= pieces.size())
        return 0;
    bool ok = false;
    const qlonglong value = pieces[index].toLongLong(&ok, 10);
    return ok ? value : 0;
}

// The version text of a finished reply, or nothing.
std::optional<QString> newerVersionIn(QNetworkReply* reply, const QString& current)
{
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return std::nullopt;
    const QByteArray body = reply->readAll();
    if (body.size() > kMaxVersionFileBytes)
        return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = QString(decode(body)).trimmed();
    if (decode.hasError() || text.isEmpty())
        return std::nullopt;
    if (!isNewerVersion(text, current))
        return std::nullopt;
    return text;
}

QFuture<std::optional<QString>> startCheck(const UpdateSource& source)
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> future = promise->future();

    QNetworkRequest request(source.versionUrl());
    QNetworkReply* reply = network().get(request);
    // The limit covers everything, connection and body: an inactivity timeout
    // would let a slow trickle run on.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit->start(source.timeoutMillis);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxVersionFileBytes)
            reply->abort();
    });

    const QString current = source.currentVersion;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, current] {
        std::optional<QString> result;
        try {
            result = newerVersionIn(reply, current);
        } catch (...) {
            result.reset();
        }
        promise->addResult(result);
        promise->finish();
        reply->deleteLater();
    });
    return future;
}

}  // namespace

UpdateSource defaultUpdateSource()
{
    UpdateSource source;
    source.downloadBase = QStringLiteral(FERRO_DOWNLOAD_BASE);
    source.slug = QString::fromLatin1(PRODUCT_SLUG);
#if defined(Q_OS_WIN)
    source.installerSuffix = QStringLiteral("-setup.exe");
#endif
    source.currentVersion = QString::fromLatin1(APP_VERSION);
    return source;
}

void setUpdateSource(const UpdateSource& source)
{
    sourceStorage() = source;
}

const UpdateSource& updateSource()
{
    return sourceStorage();
}

QFuture<std::optional<QString>> checkForUpdate()
{
    const UpdateSource& source = updateSource();
    // Without an installer there is nothing to offer, so nothing is asked.
    if (source.installerSuffix.isEmpty())
        return QtFuture::makeReadyFuture(std::optional<QString>());
    auto& map = pendingBySlug();
    const auto found = map.constFind(source.slug);
    if (found != map.constEnd())
        return *found;
    QFuture<std::optional<QString>> future = startCheck(source);
    map.insert(source.slug, future);
    return future;
}

bool isNewerVersion(const QString& candidate, const QString& current)
{
    static const QRegularExpression separators(QStringLiteral("[.+]"));
    const QStringList a = candidate.split(separators);
    const QStringList b = current.split(separators);
    for (int i = 0; i < 3; ++i) {
        const qlonglong x = pieceValue(a, i);
        const qlonglong y = pieceValue(b, i);
        if (x != y)
            return x > y;
    }
    return false;
}

QUrl updateDownloadUrl()
{
    return updateSource().downloadUrl();
}

}  // namespace ferro::services
