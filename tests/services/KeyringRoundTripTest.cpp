// The language choice through the real storage plug-in and the engine's
// messaging. Run by CTest in three processes: two in one private Secret
// Service session (the choice of the first run is the language of the next),
// one without any session bus (the storage fails; the start is not disturbed).
#include "services/Localization.h"

#include "FakeEngine.h"
#include "TestAppController.h"

#include "ferro/engine/Embedding.h"
#include "ferro/engine/PluginRegistrar.h"
#include "ferro/plugins/SecureStoragePlugin.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

namespace ferro {
namespace {

class KeyringRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_controller = engine::makeTestAppController();
        ASSERT_NE(m_controller, nullptr);
        ferro_secure_storage_register(m_controller->registrar(kSecureStoragePluginName));
        m_messenger = &m_controller->registrar("localization-test")->messenger();
    }

    void startUp(const QStringList& systemLocales)
    {
        QCoro::waitFor(initLocalization(*m_messenger, m_assets, systemLocales));
    }

    // What the keychain holds now, read without the localization code.
    QVariant storedDirectly()
    {
        QFuture<QVariant> read =
            m_messenger->invokeMethod(QString::fromLatin1(kStorageChannel), QStringLiteral("read"),
                                      QVariantMap{{QStringLiteral("key"), QString::fromLatin1(LANGUAGE_KEY)}});
        EXPECT_TRUE(QTest::qWaitFor([&] { return read.isFinished(); }, 20000));
        return read.result();
    }

    static QString german(const char* english)
    {
        QFile file(QStringLiteral(FERRO_SOURCE_DIR "/assets/l10n/de.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(english)).toString();
    }

    std::unique_ptr<engine::ViewController> m_controller;
    engine::Messenger* m_messenger = nullptr;
    testing::SourceAssets m_assets;
};

TEST_F(KeyringRoundTrip, FirstRunStoresTheChosenLanguage)
{
    EXPECT_FALSE(storedDirectly().isValid()) << "a fresh keyring holds no choice";
    startUp({QStringLiteral("fr-FR")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));

    QCoro::waitFor(setLanguage(QStringLiteral("de")));
    EXPECT_EQ(storedDirectly().toString(), QStringLiteral("de"));
}

TEST_F(KeyringRoundTrip, NextRunStartsInTheStoredLanguage)
{
    startUp({QStringLiteral("fr-FR")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("de"));
    EXPECT_EQ(tr("Lock and save"), german("Lock and save"));
}

TEST_F(KeyringRoundTrip, WithoutSecretServiceTheSystemLanguageStarts)
{
    startUp({QStringLiteral("fr-FR")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));
    QCoro::waitFor(setLanguage(QStringLiteral("de")));  // the failed write is ignored
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("de"));
}

}  // namespace
}  // namespace ferro
