// Assets read from the source tree's assets/ folder, as the product reads
// them from data/app_assets/.
#pragma once

#include "ferro/engine/AssetLoader.h"

#include <QFile>

#include <optional>

namespace ferro::testing {

class SourceAssets final : public engine::AssetLoader {
public:
    std::optional<QByteArray> load(const QString& key) override
    {
        QFile file(path(key));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    QString path(const QString& key) const override { return QStringLiteral(FERRO_SOURCE_DIR "/") + key; }
};

}  // namespace ferro::testing
