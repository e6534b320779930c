// The start-up sequence against a host with fake storage and the real
// language files: the language is settled before the controller and the
// window exist, and the window comes up in that language and direction.
#include "core/AppController.h"
#include "core/AppStartup.h"
#include "services/Localization.h"
#include "services/UpdateCheck.h"
#include "ui/AppRoot.h"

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
    bool controllerFresh = false;
};

// The real shell, noting what start-up had settled when it was built.
core::RootBuilder recordingBuilder(SeenAtBuild& seen)
{
    return [&seen](core::AppController& controller, engine::AppHost& host) -> QWidget* {
        seen.language = currentLanguage().code();
        seen.controllerFresh = controller.mode() == core::AppMode::lock && controller.files().empty() &&
            controller.outputName() == QStringLiteral("locked-files") && !controller.busy();
        return new ui::AppRoot(controller, host);
    };
}

QString translation(const char* code, const char* english)
{
    QFile file(QStringLiteral(FERRO_SOURCE_DIR "/assets/l10n/%1.json").arg(QLatin1String(code)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(english)).toString();
    EXPECT_FALSE(text.isEmpty()) << code << ": " << english;
    return text;
}

QString heading(const FakeHost& host)
{
    const auto* label = host.root->findChild<QLabel*>(QStringLiteral("heading"));
    return label ? label->text() : QString();
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The header's update check goes to a closed local port, never out.
        services::UpdateSource source = services::defaultUpdateSource();
        source.downloadBase = QStringLiteral("http://127.0.0.1:9/downloads/");
        source.timeoutMillis = 500;
        services::setUpdateSource(source);
    }

    std::unique_ptr<core::AppController> start(FakeHost& host, SeenAtBuild& seen)
    {
        return std::unique_ptr<core::AppController>(
            QCoro::waitFor(core::startApplication(host, recordingBuilder(seen))));
    }

    std::unique_ptr<core::AppController> startWithStored(const char* code, FakeHost& host, SeenAtBuild& seen)
    {
        host.storage.stored = QLatin1String(code);
        return start(host, seen);
    }
};

// The window was built in the language CODE, with its translated heading.
void expectBuiltIn(const char* code, const FakeHost& host, const SeenAtBuild& seen)
{
    EXPECT_EQ(seen.language, QLatin1String(code));
    EXPECT_EQ(heading(host), translation(code, "Lock files with a password"));
}

TEST_F(Startup, StoredLanguageIsLoadedBeforeTheWindowIsBuilt)
{
    FakeHost host;
    SeenAtBuild seen;
    auto controller = startWithStored("de", host, seen);

    ASSERT_TRUE(host.root);
    expectBuiltIn("de", host, seen);
    EXPECT_TRUE(seen.controllerFresh);
    EXPECT_TRUE(languageMenuEnabled());
    EXPECT_EQ(host.root->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(host.storage.writes.isEmpty());
}

TEST_F(Startup, StoredArabicStartsRightToLeft)
{
    FakeHost host;
    SeenAtBuild seen;
    auto controller = startWithStored("ar", host, seen);

    ASSERT_TRUE(host.root);
    expectBuiltIn("ar", host, seen);
    EXPECT_TRUE(host.root->isRightToLeft());
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);

    // Back to English: left to right again, and the choice is stored.
    QCoro::waitFor(setLanguage(QStringLiteral("en")));
    EXPECT_FALSE(host.root->isRightToLeft());
    EXPECT_EQ(heading(host), QStringLiteral("Lock files with a password"));
    EXPECT_EQ(host.storage.stored, QStringLiteral("en"));
}

TEST_F(Startup, UnreadableStorageStartsInTheSystemLanguageWithoutAMessage)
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
using GermanSystem = Startup;

TEST_F(GermanSystem, WindowStartsInGerman)
{
    if (!systemPreferredLocales().value(0).startsWith(QLatin1String("de")))
        GTEST_SKIP() << "system locale is not German: " << systemPreferredLocales().join(',').toStdString();
    FakeHost host;  // nothing stored
    SeenAtBuild seen;
    auto controller = start(host, seen);
    EXPECT_EQ(seen.language, QStringLiteral("de"));
    EXPECT_EQ(heading(host), translation("de", "Lock files with a password"));
    EXPECT_FALSE(host.root->isRightToLeft());
}

}  // namespace
}  // namespace ferro
