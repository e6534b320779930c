// The shell driven like a person would: header layouts by window width, the
// language menu, right-to-left, translated texts, the mode switch, and the
// update check that a language switch must not repeat.
#include "core/AppController.h"
#include "services/Localization.h"
#include "services/UpdateCheck.h"
#include "ui/AppHeader.h"
#include "ui/AppRoot.h"
#include "ui/LanguageMenu.h"
#include "ui/LockScreen.h"
#include "ui/ModeSwitch.h"
#include "ui/Theme.h"
#include "ui/UnlockScreen.h"
#include "ui/UpdateButton.h"

#include "../update/LocalHttpServer.h"
#include "FakeHost.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ferro;

namespace {

QString german(const char* english)
{
    static const QJsonObject table = [] {
        QFile file(QStringLiteral(FERRO_SOURCE_DIR "/assets/l10n/de.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return table.value(QString::fromUtf8(english)).toString();
}

// Localization once per process (each test runs in a process of its own).
void ensureLocalization()
{
    static FakeHost startupHost;
    static bool started = false;
    if (!started) {
        started = true;
        ferro::initLocalization(startupHost);
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return languageMenuEnabled(); }, 5000));
}

void switchLanguage(const QString& code)
{
    ferro::setLanguage(code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentLanguage().code() == code; }, 5000))
        << code.toStdString();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureLocalization();
        ASSERT_TRUE(languageMenuEnabled());
        switchLanguage(QStringLiteral("en"));
        root = std::make_unique<ui::AppRoot>(controller, host);
        root->resize(1200, 800);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }

    void TearDown() override
    {
        root.reset();
        switchLanguage(QStringLiteral("en"));
    }

    template <typename T>
    T* find(const char* name)
    {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    void resizeTo(int width)
    {
        root->resize(width, 800);
        QTest::qWait(20);
    }

    FakeHost host;
    core::AppController controller;
    std::unique_ptr<ui::AppRoot> root;
};

}  // namespace

TEST_F(ShellTest, HeaderGathersItsActionsInMoreBelow980)
{
    auto* sample = find<QPushButton>("sampleButton");
    auto* startOver = find<QToolButton>("startOverButton");
    auto* more = find<QToolButton>("moreButton");
    ASSERT_TRUE(sample && startOver && more);

    resizeTo(980);
    EXPECT_TRUE(sample->isVisible());
    EXPECT_EQ(sample->text(), QStringLiteral("Sample"));
    EXPECT_TRUE(startOver->isVisible());
    EXPECT_EQ(startOver->toolTip(), QStringLiteral("Start over"));
    EXPECT_FALSE(startOver->icon().isNull());
    EXPECT_FALSE(more->isVisible());

    resizeTo(979);
    EXPECT_FALSE(sample->isVisible());
    EXPECT_FALSE(startOver->isVisible());
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(more->toolTip(), QStringLiteral("More"));
    const QList<QAction*> entries = more->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Load sample"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Start over"));
    more->menu()->adjustSize();
    for (QAction* entry : entries)
        EXPECT_GE(more->menu()->actionGeometry(entry).height(), ui::kMenuEntryHeight);

    // The entries run their actions: the sample is loaded, then started over.
    entries[0]->trigger();
    ASSERT_EQ(controller.files().size(), 1u);
    EXPECT_EQ(controller.files()[0].name, "bank-details.txt");
    entries[1]->trigger();
    EXPECT_TRUE(controller.files().empty());

    resizeTo(980);
    EXPECT_TRUE(sample->isVisible());
    EXPECT_FALSE(more->isVisible());
}

TEST_F(ShellTest, LanguageMenuListsNativeNamesAndChecksTheCurrentOne)
{
    auto* button = find<ui::LanguageMenu>("languageButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Language"));
    const QList<QAction*> entries = button->languages()->actions();
    ASSERT_EQ(entries.size(), static_cast<int>(SUPPORTED_LANGUAGES.size()));
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]->text(), QString::fromUtf8(SUPPORTED_LANGUAGES[i].nativeName));

    auto checked = [&] {
        QStringList codes;
        for (QAction* entry : entries)
            if (entry->isChecked())
                codes << entry->data().toString();
        return codes;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("en")});

    // Choosing "Deutsch" switches the whole window in place.
    auto* lockScreen = root->findChild<ui::LockScreen*>();
    entries[3]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return currentLanguage().code() == QLatin1String("de"); }));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("de")});
    EXPECT_EQ(button->toolTip(), german("Language"));
    EXPECT_EQ(root->findChild<ui::LockScreen*>(), lockScreen);  // not rebuilt from scratch
}

TEST_F(ShellTest, GermanTextsInGermanNamesAndStrengthLabelsAsTheyAre)
{
    controller.setPasswords(QStringLiteral("abcdefgh"), QStringLiteral("abcdefgx"));
    switchLanguage(QStringLiteral("de"));
    resizeTo(979);

    EXPECT_EQ(find<QLabel>("heading")->text(), german("Lock files with a password"));
    EXPECT_EQ(find<QToolButton>("moreButton")->toolTip(), german("More"));
    EXPECT_EQ(find<QAbstractButton>("lockSegment")->text(), german("Lock"));
    EXPECT_EQ(find<QAbstractButton>("unlockSegment")->text(), german("Unlock"));
    const QList<QAction*> entries = find<QToolButton>("moreButton")->menu()->actions();
    EXPECT_EQ(entries[0]->text(), german("Load sample"));
    EXPECT_EQ(entries[1]->text(), german("Start over"));
    for (const char* key : {"Lock files with a password", "More", "Lock", "Load sample"})
        EXPECT_NE(german(key), QString::fromUtf8(key)) << key;

    // Names are never translated; neither are the strength labels.
    EXPECT_EQ(find<QLabel>("productName")->text(), QStringLiteral("Ferrolock"));
    EXPECT_EQ(find<QLabel>("makerLine")->text(), QStringLiteral("by orvane"));
    auto* strength = find<QLabel>("strengthLabel");
    ASSERT_TRUE(strength);
    EXPECT_EQ(strength->text(), QStringLiteral("Weak"));
    auto* mismatch = find<QLabel>("mismatchLabel");
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(mismatch->isVisible());
    EXPECT_EQ(mismatch->text(), QStringLiteral("The passwords are not the same."));
}

TEST_F(ShellTest, ArabicAndUrduMirrorTheHeader)
{
    for (const char* code : {"ar", "ur"}) {
        switchLanguage(QString::fromLatin1(code));
        resizeTo(1200);
        EXPECT_EQ(root->layoutDirection(), Qt::RightToLeft) << code;
        auto* badge = find<QLabel>("badge");
        auto* language = find<QToolButton>("languageButton");
        auto* startOver = find<QToolButton>("startOverButton");
        const int badgeX = badge->mapTo(root.get(), QPoint(0, 0)).x();
        // The title stands at the right, the actions at the left.
        EXPECT_GT(badgeX, root->width() / 2) << code;
        EXPECT_LT(language->mapTo(root.get(), QPoint(0, 0)).x(), badgeX) << code;
        EXPECT_LT(startOver->mapTo(root.get(), QPoint(0, 0)).x(),
                  language->mapTo(root.get(), QPoint(0, 0)).x())
            << code;
    }
    switchLanguage(QStringLiteral("de"));
    resizeTo(1200);
    EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
    EXPECT_LT(find<QLabel>("badge")->mapTo(root.get(), QPoint(0, 0)).x(), root->width() / 2);
}

TEST_F(ShellTest, ModeSwitchShowsTheScreenOfTheMode)
{
    auto* lock = find<QPushButton>("lockSegment");
    auto* unlock = find<QPushButton>("unlockSegment");
    ASSERT_TRUE(lock && unlock);
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(root->findChild<ui::LockScreen*>());

    QTest::mouseClick(unlock, Qt::LeftButton);
    EXPECT_EQ(controller.mode(), core::AppMode::unlock);
    EXPECT_TRUE(unlock->isChecked());
    EXPECT_FALSE(lock->isChecked());
    QTest::qWait(0);
    EXPECT_TRUE(root->findChild<ui::UnlockScreen*>());
    EXPECT_FALSE(root->findChild<ui::LockScreen*>());

    // Keyboard: the segment takes focus and Space chooses it.
    lock->setFocus();
    QTest::keyClick(lock, Qt::Key_Space);
    EXPECT_EQ(controller.mode(), core::AppMode::lock);

    // "Load sample" from Unlock goes back to Lock with the sample listed.
    controller.selectMode(core::AppMode::unlock);
    resizeTo(979);
    find<QToolButton>("moreButton")->menu()->actions()[0]->trigger();
    EXPECT_EQ(controller.mode(), core::AppMode::lock);
    EXPECT_TRUE(lock->isChecked());
    QTest::qWait(0);
    EXPECT_TRUE(root->findChild<ui::LockScreen*>());
}

TEST_F(ShellTest, FilesDroppedBesideTheScreenGoToIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("twelve bytes");
    file.close();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint onHeader = root->header()->geometry().center();
    QDragEnterEvent enter(onHeader, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(onHeader), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.files().size() == 1; }));
    EXPECT_EQ(controller.files()[0].name, "notes.txt");
    EXPECT_EQ(controller.files()[0].size(), 12u);

    // Nothing to drop: refused.
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent refused(onHeader, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ShellTest, FollowsTheSystemLightDarkSetting)
{
    ASSERT_EQ(ui::currentBrightness(), ui::Brightness::light);
    const QColor lightWindow = root->palette().color(QPalette::Window);
    qputenv("GTK_THEME", "Adwaita:dark");
    QEvent themeChange(QEvent::ThemeChange);
    QCoreApplication::sendEvent(qApp, &themeChange);
    const bool dark = QTest::qWaitFor([] { return ui::currentBrightness() == ui::Brightness::dark; });
    qunsetenv("GTK_THEME");
    ASSERT_TRUE(dark);
    EXPECT_EQ(ui::StatusColors::current().bad, ui::StatusColors::dark().bad);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return root->palette().color(QPalette::Window).lightness() < lightWindow.lightness();
    }));
    ui::applyTheme(ui::Brightness::light);
}

TEST_F(ShellTest, EveryHeaderControlHasAnAccessibleNameAndTakesFocus)
{
    for (int width : {1200, 900}) {
        resizeTo(width);
        for (QAbstractButton* button : root->header()->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
            EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0) << button->objectName().toStdString();
        }
    }
}

TEST(ShellUpdateCheck, LanguageSwitchMakesNoSecondRequest)
{
    LocalHttpServer server;
    services::UpdateSource source;
    source.downloadBase = server.base();
    source.slug = QStringLiteral("shell");
    source.installerSuffix = QStringLiteral("-setup.exe");
    source.currentVersion = QStringLiteral("1.0.4");
    server.answer(QStringLiteral("/downloads/shell.version"), {200, "1.0.5", 0});
    services::setUpdateSource(source);
    ensureLocalization();

    FakeHost host;
    core::AppController controller;
    ui::AppRoot root(controller, host);
    root.resize(1200, 800);
    root.show();
    auto* update = root.findChild<ui::UpdateButton*>();
    ASSERT_TRUE(update);
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isVisible(); }, 10000));
    EXPECT_EQ(update->text(), QStringLiteral("Update"));

    switchLanguage(QStringLiteral("de"));
    switchLanguage(QStringLiteral("fr"));
    switchLanguage(QStringLiteral("en"));
    // A second AppRoot (a rebuilt interface) reuses the pending result too.
    ui::AppRoot second(controller, host);
    QTest::qWait(200);
    EXPECT_EQ(server.requests(QStringLiteral("/downloads/shell.version")), 1);
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(second.findChild<ui::UpdateButton*>()->isVisibleTo(&second));
}
