// An AppHost for widget tests: assets straight from the source tree, and a
// messenger that records requests (the URL opener) and answers at once.
#pragma once

#include "../support/SourceAssets.h"
#include "../update/FakeMessenger.h"

#include <ferro/engine/AppHost.h>
#include <ferro/engine/AssetLoader.h>

#include <QFile>
#include <QStringList>

class FakeHost : public ferro::engine::AppHost {
public:
    ferro::engine::Messenger& messenger() override { return m_messenger; }
    ferro::engine::AssetLoader& assets() override { return m_assets; }
    void setRootWidget(QWidget*) override {}
    QStringList arguments() const override { return {}; }

    FakeMessenger m_messenger;
    ferro::testing::SourceAssets m_assets;
};
