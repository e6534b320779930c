// An AppHost for widget tests: assets straight from the source tree, and a
// messenger that records requests (the URL opener) and answers at once.
#pragma once

#include "../update/FakeMessenger.h"

#include <ferro/engine/AppHost.h>
#include <ferro/engine/AssetLoader.h>

#include <QFile>
#include <QStringList>

class SourceAssets : public ferro::engine::AssetLoader {
public:
    std::optional<QByteArray> load(const QString& key) override
    {
        QFile file(path(key));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    QString path(const QString& key) const override
    {
        return QStringLiteral(FERRO_SOURCE_DIR "/") + key;
    }
};

class FakeHost : public ferro::engine::AppHost {
public:
    ferro::engine::Messenger& messenger() override { return m_messenger; }
    ferro::engine::AssetLoader& assets() override { return m_assets; }
    void setRootWidget(QWidget*) override {}
    QStringList arguments() const override { return {}; }

    FakeMessenger m_messenger;
    SourceAssets m_assets;
};
