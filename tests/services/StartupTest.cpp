// The start-up sequence against a host with fake storage and the real
// language files: the language is settled before the controller and the
// window exist, and the window comes up in that language and direction.
#include "core/AppController.h"
#include "core/AppStartup.h"
#include "services/Localization.h"

#include "FakeEngine.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <gtest/gtest.h>

namespace ferro {
namespace {

using testing::FakeHost;

struct SeenAtBuild {
    QString language;
    QString heading;
    bool controllerFresh = false;
};

// Stands in for the shell: a window whose text goes through tr when built.
core::RootBuilder recordingBuilder(SeenAtBuild& seen)
{
    return [&seen](core::AppController& controller, engine::AppHost&) -> QWidget* {
        seen.language = currentLanguage().code();
        seen.heading = ferro::tr("Lock and save");
        seen.controllerFresh = controller.mode() == core::AppMode::lock && controller.files().empty()
            && controller.outputName() == QStringLiteral("locked-files") && !controller.busy();
        return new QLabel(seen.heading);
    };
}

QString germanLockAndSave()
{
    QFile file(QStringLiteral(FERRO_SOURCE_DIR "/assets/l10n/de.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("Lock and save")).toString();
    EXPECT_FALSE(text.isEmpty());
    return text;
}

std::unique_ptr<core::AppController> start(FakeHost& host, SeenAtBuild& seen)
{
    return std::unique_ptr<core::AppController>(
        QCoro::waitFor(core::startApplication(host, recordingBuilder(seen))));
}

TEST(Startup, StoredLanguageIsLoadedBeforeTheWindowIsBuilt)
{
    FakeHost host;
    host.storage.stored = QStringLiteral("de");
    SeenAtBuild seen;
    auto controller = start(host, seen);

    ASSERT_TRUE(host.root);
    EXPECT_EQ(seen.language, QStringLiteral("de"));
    EXPECT_EQ(seen.heading, germanLockAndSave());
    EXPECT_TRUE(seen.controllerFresh);
    EXPECT_TRUE(languageMenuEnabled());
    EXPECT_EQ(host.root->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(host.storage.writes.isEmpty());
}

TEST(Startup, StoredArabicStartsRightToLeft)
{
    FakeHost host;
    host.storage.stored = QStringLiteral("ar");
    SeenAtBuild seen;
    auto controller = start(host, seen);

    ASSERT_TRUE(host.root);
    EXPECT_EQ(seen.language, QStringLiteral("ar"));
    EXPECT_NE(seen.heading, QStringLiteral("Lock and save"));
    EXPECT_EQ(host.root->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);

    // Back to English: left to right again, and the choice is stored.
    QCoro::waitFor(setLanguage(QStringLiteral("en")));
    EXPECT_EQ(host.root->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(host.storage.stored, QStringLiteral("en"));
}

TEST(Startup, UnreadableStorageStartsInTheSystemLanguageWithoutAMessage)
{
    FakeHost host;
    host.storage.readFailure = testing::FakeStorage::Failure::answerError;
    SeenAtBuild seen;
    auto controller = start(host, seen);
    ASSERT_TRUE(host.root);
    EXPECT_EQ(seen.language, defaultLanguage());
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->notice());
}

// Registered a second time with a German system locale (LANGUAGE, LANG);
// skipped in the ordinary run, whose locale is the machine's.
TEST(GermanSystem, WindowStartsInGerman)
{
    if (!systemPreferredLocales().value(0).startsWith(QLatin1String("de")))
        GTEST_SKIP() << "system locale is not German: " << systemPreferredLocales().join(',').toStdString();
    FakeHost host;  // nothing stored
    SeenAtBuild seen;
    auto controller = start(host, seen);
    EXPECT_EQ(seen.language, QStringLiteral("de"));
    EXPECT_EQ(seen.heading, germanLockAndSave());
    EXPECT_EQ(host.root->layoutDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace ferro
