// Asset reads from the assets folder, kept in memory after the first read.
#include "FileAssetLoader.h"

#include <QDir>
#include <QFile>

namespace ferro::engine {

FileAssetLoader::FileAssetLoader(QString assetsFolder) : m_assetsFolder(std::move(assetsFolder)) {}

QString FileAssetLoader::path(const QString& key) const
{
    return QDir(m_assetsFolder).filePath(key);
}

std::optional<QByteArray> FileAssetLoader::load(const QString& key)
{
    // Keys are relative and stay inside the assets folder.
    const QString clean = QDir::cleanPath(key);
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")))
        return std::nullopt;

    QMutexLocker lock(&m_mutex);
    if (const auto cached = m_cache.constFind(clean); cached != m_cache.constEnd())
        return *cached;

    QFile file(path(clean));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    m_cache.insert(clean, bytes);
    return bytes;
}

}  // namespace ferro::engine
