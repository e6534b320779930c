// Reads the application's assets from the assets folder inside data/ and keeps
// each asset's bytes after the first read.
#pragma once

#include "ferro/engine/AssetLoader.h"

#include <QHash>
#include <QMutex>

namespace ferro::engine {

class FileAssetLoader final : public AssetLoader {
public:
    explicit FileAssetLoader(QString assetsFolder);

    std::optional<QByteArray> load(const QString& key) override;
    QString path(const QString& key) const override;

private:
    QString m_assetsFolder;
    QMutex m_mutex;
    QHash<QString, QByteArray> m_cache;
};

}  // namespace ferro::engine
