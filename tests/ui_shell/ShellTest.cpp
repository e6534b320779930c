// The shell driven like a person would: header layouts by window width, the
// language menu, right-to-left, translated texts, the mode switch, and the
// update check that a language switch must not repeat.
#include "core/AppController.h"
#include "core/FileAccess.h"
#include "services/Localization.h"
#include "services/UpdateCheck.h"
#include "ui/AppHeader.h"
#include "ui/AppRoot.h"
#include "ui/FocusSupport.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/NoticeBox.h"
#include "ui/ScreenParts.h"
#include "ui/LanguageMenu.h"
#include "ui/LockScreen.h"
#include "ui/ModeSwitch.h"
#include "ui/Theme.h"
#include "ui/UnlockScreen.h"
#include "ui/UpdateButton.h"

#include "../update/LocalHttpServer.h"
#include "FakeHost.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstring>

using namespace ferro;

namespace ferro::core {
// Results without a real run, to see where the page shows them.
struct AppControllerTestAccess {
    // Writes the controller's private state directly. All three members are set before changed()
    // is emitted, so whoever listens sees the results and the busy flag together.
    static void show(AppController& c, std::optional<LockResult> lock, std::optional<UnlockResult> unlock, bool busy)
    {
        c.m_lockResult = std::move(lock);
        c.m_unlockResult = std::move(unlock);
        c.m_busy = busy;
        emit c.changed();
    }
};
}  // namespace ferro::core

namespace {

// Reads the table from the source tree rather than through ferro::tr, so a test compares the
// interface with the file and not the translation code with itself. A key the table lacks gives an
// empty string.
QString german(const char* english)
{
    // Parsed on the first call and kept for the life of the process.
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
    // Static like the flag: the host is shared by later calls and has to outlive the test that
    // happened to start localization.
    static FakeHost startupHost;
    static bool started = false;
    if (!started) {
        started = true;
        ferro::initLocalization(startupHost);
    }
    // A failed ASSERT leaves only this function, not the test that called it. SetUp therefore
    // checks languageMenuEnabled() once more for itself.
    ASSERT_TRUE(QTest::qWaitFor([] { return languageMenuEnabled(); }, 5000));
}

// Returns once the language is really in force, as the change arrives through the event loop. On a
// timeout the failure is recorded, but the calling test carries on.
void switchLanguage(const QString& code)
{
    ferro::setLanguage(code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentLanguage().code() == code; }, 5000)) << code.toStdString();
}

// Gives each test a shown window of 1200 by 800 with a controller of its own, starting in English.
// The language, the theme and the layout direction belong to the process instead, so a test that
// changes the theme or the direction puts it back itself.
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
        // Until the window is exposed, sizes and visibility may not have settled, and the tests
        // measure both.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }

    void TearDown() override
    {
        // The window goes before the language is reset, so it has no part in this last switch.
        root.reset();
        switchLanguage(QStringLiteral("en"));
    }

    // Searches all descendants by object name and gives null if none has that name and type. A
    // screen is replaced when the mode changes, so pointers into it must be looked up again after
    // a switch.
    template <typename T>
    T* find(const char* name)
    {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    // The short wait runs the event loop, so layouts and the header's choice of buttons have
    // followed the new size before a test looks at them.
    void resizeTo(int width, int height = 800)
    {
        root->resize(width, height);
        QTest::qWait(20);
    }

    // Key input and QApplication::focusWidget() depend on an active window. activateWindow() is a
    // request to the platform, while setActiveWindow() tells Qt directly; the wait confirms the
    // outcome.
    void activate(QWidget* window)
    {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // The part of widget's rectangle that the page's viewport shows, in the
    // viewport's coordinates.
    QRect shownInPage(QWidget* widget)
    {
        // Callers compare the height of the result with the widget's own. A button 40 high that
        // starts at 580 in a viewport of 600 yields 20, so it counts as cut off; one wholly
        // outside yields an empty rectangle.
        QWidget* viewport = find<QScrollArea>("pageScroll")->viewport();
        const QRect inViewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return inViewport.intersected(viewport->rect());
    }

    // Members are destroyed in reverse order, so the window, built on references to the controller
    // and the host, has to stay declared after both.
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

    // The two sides of the limit: 980 is the narrowest window with separate buttons, 979 the
    // widest that gathers them under More.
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
    // The menu has not been opened yet, so it is laid out here to give its entries a geometry to
    // measure.
    more->menu()->adjustSize();
    for (QAction* entry : entries)
        EXPECT_GE(more->menu()->actionGeometry(entry).height(), ui::kMenuEntryHeight);

    // The entries run their actions: the sample is loaded, then started over.
    entries[0]->trigger();
    // Triggering an entry runs its action at once, with no menu on screen, so the controller can
    // be examined on the next line.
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
    // Compared index by index, so the menu has to keep the order of SUPPORTED_LANGUAGES as well as
    // its names.
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]->text(), QString::fromUtf8(SUPPORTED_LANGUAGES[i].nativeName));

    // Collects every checked entry, not just the first, so a menu that left the old language
    // checked beside the new one would fail.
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
    // The index is the place of German in SUPPORTED_LANGUAGES. If the order of that table changes,
    // the wait below fails and this number has to follow.
    entries[3]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return currentLanguage().code() == QLatin1String("de"); }));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("de")});
    EXPECT_EQ(button->toolTip(), german("Language"));
    EXPECT_EQ(root->findChild<ui::LockScreen*>(), lockScreen);  // not rebuilt from scratch
}

TEST_F(ShellTest, LanguageMenuIsOneColumnOnAScreenLowerThanItsFullHeight)
{
    auto* button = find<ui::LanguageMenu>("languageButton");
    ASSERT_TRUE(button);
    QMenu* menu = button->menu();
    const QList<QAction*> entries = menu->actions();
    // The test means something only where the full-height entries do not fit, which the assertion
    // below makes certain.
    const int available = button->screen()->availableGeometry().height();
    // The offscreen screen is 600 pixels high, lower than 17 entries of 48.
    ASSERT_LT(available, static_cast<int>(entries.size()) * ui::kMenuEntryHeight);
    // popup() returns at once, where exec() would hold the test until the menu closed.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // A QMenu that is too tall may wrap into further columns, whose entries would start at another
    // x. One shared left edge therefore means one column.
    const int column = menu->actionGeometry(entries.first()).left();
    for (QAction* entry : entries)
        EXPECT_EQ(menu->actionGeometry(entry).left(), column) << entry->text().toStdString();
    EXPECT_LE(menu->height(), available);
    // Still a comfortable target.
    EXPECT_GE(menu->actionGeometry(entries.first()).height(), QFontMetrics(menu->font()).height() + 4);
    menu->close();
}

TEST_F(ShellTest, TheColumnStaysInPlaceWhetherThePageScrollsOrNot)
{
    // Low enough that the Lock page scrolls, while the Unlock page fits.
    resizeTo(1280, 500);
    auto* column = find<QWidget>("pageColumn");
    auto* scroll = find<QScrollArea>("pageScroll");
    // Where the column stands once the page has settled with or without
    // its scroll bar.
    auto columnLeft = [&](bool scrolls) {
        // The scroll bar is awaited first because its coming or going changes the room the column
        // is laid out in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible() == scrolls; }))
            << (scrolls ? "the page does not scroll" : "the page scrolls");
        // No real reading is expected to match -1, so settling takes at least two readings, equal
        // and some 20 ms apart.
        int left = -1;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const int now = column->mapTo(root.get(), QPoint(0, 0)).x();
            const bool settled = now == left;
            left = now;
            QTest::qWait(20);
            return settled;
        }));
        return left;
    };
    // The sample and the passwords add to the Lock page, which has to be higher than the window
    // for the comparison to work.
    controller.loadSample();
    controller.setPasswords(QStringLiteral("correct horse battery"), QStringLiteral("correct horse battery"));
    // The scroll bar stands on the right, and on the left right-to-left.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Set on the application, which hands it on to its widgets; hence the reset after the
        // loop.
        QApplication::setLayoutDirection(direction);
        controller.selectMode(core::AppMode::lock);
        const int lockLeft = columnLeft(true);  // the Lock page scrolls
        controller.selectMode(core::AppMode::unlock);
        const int unlockLeft = columnLeft(false);  // the Unlock page does not
        // For example, a column of 800 in a window of 1280 stands at 240 on both pages. Centred in
        // the 1264 that a bar of 16 leaves, it would stand at 232 and jump at each mode switch.
        EXPECT_EQ(lockLeft, unlockLeft) << direction;
        // Centred in the window, not in what the scroll bar leaves of it.
        EXPECT_EQ(unlockLeft, (root->width() - column->width()) / 2) << direction;
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(ShellTest, GermanTextsInGermanNamesAndStrengthLabelsAsTheyAre)
{
    // The passwords differ in their last letter, so the mismatch label shows. They are set before
    // the switch, so both labels already have their text when the language changes.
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
    // Guards the comparisons above: with a table that merely repeated the English they would pass
    // though nothing was translated.
    for (const char* key : {"Lock files with a password", "More", "Lock", "Load sample"})
        EXPECT_NE(german(key), QString::fromUtf8(key)) << key;

    // Names are never translated; neither are the strength labels.
    EXPECT_EQ(find<QLabel>("productName")->text(), QStringLiteral("Ferrolock"));
    EXPECT_EQ(find<QLabel>("makerLine")->text(), QStringLiteral("by orvane"));
    auto* strength = find<QLabel>("strengthLabel");
    ASSERT_TRUE(strength);
    // The window is in German by now, yet the strength and mismatch texts are expected in English.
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
        // The direction has to come from the language alone; nothing here sets it on the
        // application.
        EXPECT_EQ(root->layoutDirection(), Qt::RightToLeft) << code;
        auto* badge = find<QLabel>("badge");
        auto* language = find<QToolButton>("languageButton");
        auto* startOver = find<QToolButton>("startOverButton");
        // Positions are mapped to the window because the widgets may have different parents. x is
        // the left edge in either layout direction.
        const int badgeX = badge->mapTo(root.get(), QPoint(0, 0)).x();
        // The title stands at the right, the actions at the left.
        EXPECT_GT(badgeX, root->width() / 2) << code;
        EXPECT_LT(language->mapTo(root.get(), QPoint(0, 0)).x(), badgeX) << code;
        // Mirrored, the order from the left is start over, language, badge.
        EXPECT_LT(startOver->mapTo(root.get(), QPoint(0, 0)).x(), language->mapTo(root.get(), QPoint(0, 0)).x())
            << code;
    }
    // Straight from Urdu to German, so the direction has to be turned back and not merely left as
    // it was at the start.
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
    // Only the screen of the current mode exists. The test looks for the presence and absence of
    // the objects, not for their visibility.
    EXPECT_TRUE(root->findChild<ui::LockScreen*>());

    QTest::mouseClick(unlock, Qt::LeftButton);
    EXPECT_EQ(controller.mode(), core::AppMode::unlock);
    EXPECT_TRUE(unlock->isChecked());
    EXPECT_FALSE(lock->isChecked());
    // Lets the event loop finish queued work and deferred deletions before the old screen is
    // expected to be gone.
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
    // Entry 0 is "Load sample", the order the header test establishes.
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
    // The point lies on the header, outside the screen that takes the files, and the events go to
    // the window itself. This tests that the window passes them on.
    const QPoint onHeader = root->header()->geometry().center();
    QDragEnterEvent enter(onHeader, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the event's accepted state can be read straight
    // away.
    QCoreApplication::sendEvent(root.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(onHeader), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Accepting the drop does not mean the file has been read, so the list is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.files().size() == 1; }));
    EXPECT_EQ(controller.files()[0].name, "notes.txt");
    // The text written above is 12 characters long, so the content was read and not just the name.
    EXPECT_EQ(controller.files()[0].size(), 12u);

    // Nothing to drop: refused.
    QMimeData text;
    // Text without any URL: the window must turn it down on entry, before a drop is offered.
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent refused(onHeader, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ShellTest, FollowsTheSystemLightDarkSetting)
{
    // The comparison below needs a light start, or "darker than before" would prove nothing.
    ASSERT_EQ(ui::currentBrightness(), ui::Brightness::light);
    const QColor lightWindow = root->palette().color(QPalette::Window);
    // An explicit GTK_THEME wins over the desktop's own setting, so the outcome does not depend on
    // the machine the test runs on.
    qputenv("GTK_THEME", "Adwaita:dark");
    QEvent themeChange(QEvent::ThemeChange);
    // Changing the variable tells nobody. The event sent to the application is what makes the
    // theme read the system's choice again.
    QCoreApplication::sendEvent(qApp, &themeChange);
    // The result is kept in a variable so that GTK_THEME is removed before the assertion can leave
    // the test.
    const bool dark = QTest::qWaitFor([] { return ui::currentBrightness() == ui::Brightness::dark; });
    qunsetenv("GTK_THEME");
    ASSERT_TRUE(dark);
    EXPECT_EQ(ui::StatusColors::current().bad, ui::StatusColors::dark().bad);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return root->palette().color(QPalette::Window).lightness() < lightWindow.lightness(); }));
    ui::applyTheme(ui::Brightness::light);
}

TEST_F(ShellTest, EveryHeaderControlHasAnAccessibleNameAndTakesFocus)
{
    // One width on each side of 980, so the separate buttons and the More button both get their
    // turn.
    for (int width : {1200, 900}) {
        resizeTo(width);
        for (QAbstractButton* button : root->header()->findChildren<QAbstractButton*>()) {
            // The buttons of the other layout still exist but are hidden, and nobody can reach
            // them.
            if (!button->isVisible())
                continue;
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
            EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0) << button->objectName().toStdString();
        }
    }
}

// Not a ShellTest: the fixture would build an AppRoot in SetUp, before the update source below is
// in place.
TEST(ShellUpdateCheck, LanguageSwitchMakesNoSecondRequest)
{
    LocalHttpServer server;
    services::UpdateSource source;
    source.downloadBase = server.base();
    source.slug = QStringLiteral("shell");
    source.installerSuffix = QStringLiteral("-setup.exe");
    // Older than the 1.0.5 the server answers with, so an update is on offer and the button has a
    // reason to appear.
    source.currentVersion = QStringLiteral("1.0.4");
    server.answer(QStringLiteral("/downloads/shell.version"), {200, "1.0.5", 0});
    // Has to come before the first AppRoot, so that the check asks the local server.
    services::setUpdateSource(source);
    ensureLocalization();

    FakeHost host;
    core::AppController controller;
    ui::AppRoot root(controller, host);
    root.resize(1200, 800);
    root.show();
    auto* update = root.findChild<ui::UpdateButton*>();
    ASSERT_TRUE(update);
    // The answer comes over a real local connection, hence the generous limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isVisible(); }, 10000));
    EXPECT_EQ(update->text(), QStringLiteral("Update"));

    switchLanguage(QStringLiteral("de"));
    switchLanguage(QStringLiteral("fr"));
    switchLanguage(QStringLiteral("en"));
    // A second AppRoot (a rebuilt interface) reuses the pending result too.
    ui::AppRoot second(controller, host);
    // Time for an unwanted second request to reach the server before the requests are counted.
    QTest::qWait(200);
    EXPECT_EQ(server.requests(QStringLiteral("/downloads/shell.version")), 1);
    EXPECT_TRUE(update->isVisible());
    // The second window is never shown, so isVisible() would be false in any case. isVisibleTo()
    // tells whether the button would show along with its window.
    EXPECT_TRUE(second.findChild<ui::UpdateButton*>()->isVisibleTo(&second));
}

TEST_F(ShellTest, ActivationGivesFocusBackToTheFieldThatHadIt)
{
    activate(root.get());
    controller.selectMode(core::AppMode::unlock);
    QTest::qWait(0);
    auto* field = find<QLineEdit>("unlockPasswordField");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Typed into whichever widget has the focus, not into the field by name, so the text shows
    // where the focus really is.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));

    // Another window, then back: typing goes on in the same field.
    QWidget other;
    other.resize(200, 100);
    other.show();
    activate(&other);
    activate(root.get());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("XYZ"));
    // The order matters too: had the field selected its text on getting the focus back, the new
    // letters would have replaced "abc".
    EXPECT_EQ(field->text(), QStringLiteral("abcXYZ"));
}

TEST_F(ShellTest, EveryTabStopIsAControlAndShowsItsFocus)
{
    activate(root.get());
    controller.loadSample();
    controller.setPasswords(QStringLiteral("orange-harbor-42"), QStringLiteral("orange-harbor-42"));
    QTest::qWait(0);
    QWidget* first = find<QAbstractButton>("sampleButton");
    first->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> seen;
    // Tab runs in a ring, so the walk ends at the first control met twice, or when nothing has the
    // focus.
    for (QWidget* at = first; at && !seen.contains(at); at = QApplication::focusWidget()) {
        seen.insert(at);
        const std::string name = at->objectName().toStdString();
        // A container or a label that took the focus would be a stop where the keyboard can do
        // nothing.
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(at) || qobject_cast<QLineEdit*>(at)) << name;
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).isEmpty()) << name;
        // What a focused control looks like differs from the same control
        // without focus, whichever way it draws it.
        const QImage focused = at->grab().toImage();
        // The focus is taken away only for the second picture and given back with the Tab reason,
        // since the next Tab must start from this control and a style may draw keyboard focus
        // differently.
        at->clearFocus();
        const QImage unfocused = at->grab().toImage();
        EXPECT_NE(focused, unfocused) << name;
        at->setFocus(Qt::TabFocusReason);
        QTest::keyClick(at, Qt::Key_Tab);
    }
    // Keeps the test from passing on a walk that closed after a few controls.
    EXPECT_GE(seen.size(), 12) << "Tab stops";
}

TEST_F(ShellTest, TabFollowsTheReadingOrderAndScrollsTheFocusIntoView)
{
    // So low that the page cannot show everything, which gives the focus something to scroll.
    resizeTo(1280, 420);
    activate(root.get());
    controller.loadSample();
    // A second file beside the sample, so the order of two remove buttons can be checked.
    controller.addFiles({core::ChosenFile{"two.txt", std::make_shared<const core::Bytes>(core::Bytes(3, 'x'))}});
    controller.setPasswords(QStringLiteral("orange-harbor-42"), QStringLiteral("orange-harbor-42"));
    QTest::qWait(20);
    auto* scroll = find<QScrollArea>("pageScroll");
    auto fullyShown = [&](QWidget* widget) { return shownInPage(widget).height() == widget->height(); };

    // Once around the window from the header's first control, every control
    // of the page checked to be scrolled into view when it has the focus.
    QWidget* first = find<QAbstractButton>("sampleButton");
    first->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // The limit of 40 ends the walk if the focus never returns to the first control; normally the
    // break below does.
    for (QWidget* at = first; visited.size() < 40; at = QApplication::focusWidget()) {
        visited << at->objectName();
        // The header stands outside the scrolling column, so its controls have no place in the
        // viewport to check.
        if (find<QWidget>("pageColumn")->isAncestorOf(at))
            EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(at); }, 1000))
                << at->objectName().toStdString() << " at " << scroll->verticalScrollBar()->value();
        QTest::keyClick(at, Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
    }
    const qsizetype lock = visited.indexOf(QStringLiteral("lockButton"));
    // The run of stops expected from the first remove button on: one per file, the output name,
    // the button for more files, then the password.
    const QStringList files = {QStringLiteral("removeFileButton"), QStringLiteral("removeFileButton"),
                               QStringLiteral("outputNameField"), QStringLiteral("chooseFilesButton"),
                               QStringLiteral("passwordField")};
    const qsizetype firstRemove = visited.indexOf(QStringLiteral("removeFileButton"));
    ASSERT_GE(firstRemove, 0) << visited.join(' ').toStdString();
    EXPECT_EQ(visited.mid(firstRemove, files.size()), files) << visited.join(' ').toStdString();
    EXPECT_LT(firstRemove, lock) << visited.join(' ').toStdString();
    // The second remove button is the last one, so the walk met exactly two and did not come back
    // to the list later.
    EXPECT_EQ(visited.lastIndexOf(QStringLiteral("removeFileButton")), firstRemove + 1);

    // Focus given by the program (after a dialog or a run) scrolls as well.
    QTest::qWait(50);
    for (const char* name : {"lockButton", "removeFileButton"}) {
        // Scrolls to the end away from the control: to the top for the lock button, and for the
        // remove button to 10000, which the scroll bar limits to its maximum. The assertion below
        // confirms that the control really starts out of view.
        scroll->verticalScrollBar()->setValue(std::strcmp(name, "lockButton") == 0 ? 0 : 10000);
        QTest::qWait(20);
        auto* control = find<QWidget>(name);
        ASSERT_FALSE(fullyShown(control)) << name;
        // Not a Tab this time: the page has to follow the focus whatever the reason given for it.
        control->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(control); }, 1000)) << name;
    }
}

// At the window's first size, the main button of each mode shows without
// scrolling once a file is chosen, in a language of long texts and in one of
// tall glyphs.
TEST_F(ShellTest, TheMainButtonShowsWithoutScrollingAtTheFirstSize)
{
    // The height is what counts here; the texts of each language have to leave room for the main
    // button within it.
    resizeTo(1280, 720);
    auto* scroll = find<QScrollArea>("pageScroll");
    // One buffer serves all the files. Its content does not matter, since nothing is locked or
    // unlocked here.
    const auto bytes = std::make_shared<const core::Bytes>(core::Bytes(100, 1));
    // Returns an AssertionResult rather than a bool, so a failure also tells how far down the
    // button's lower edge lies. The page is put back to the top first, as earlier steps may have
    // scrolled it.
    auto shownAtTop = [&](const char* name) {
        QTest::qWait(50);
        scroll->verticalScrollBar()->setValue(0);
        QTest::qWait(20);
        auto* button = find<QPushButton>(name);
        return ::testing::AssertionResult(shownInPage(button).height() == button->height())
            << "bottom at " << button->mapTo(scroll->viewport(), QPoint(0, button->height())).y() << " of "
            << scroll->viewport()->height();
    };
    for (const char* language : {"en", "ja", "de"}) {
        switchLanguage(QString::fromLatin1(language));
        controller.selectMode(core::AppMode::lock);
        // Clears the files of the round before; otherwise the "one file" case would start with two
        // in the second language.
        controller.startOver();
        controller.addFiles({core::ChosenFile{"one.txt", bytes}});
        EXPECT_TRUE(shownAtTop("lockButton")) << language << ", one file";
        controller.addFiles({core::ChosenFile{"two.txt", bytes}});
        EXPECT_TRUE(shownAtTop("lockButton")) << language << ", two files";
        controller.selectMode(core::AppMode::unlock);
        QTest::qWait(0);
        controller.setLockedFile(core::ChosenFile{"notes.txt.age", bytes});
        EXPECT_TRUE(shownAtTop("unlockButton")) << language;
    }
}

// Remembers how often a file dialog was asked for and answers with a cancel.
class CountingFileAccess final : public core::FileAccess {
public:
    // Finishes without suspending, so a caller that awaits it gets the empty answer with no dialog
    // and no user.
    QCoro::Task<core::PickedFiles> openFiles(bool) override
    {
        ++opened;
        co_return core::PickedFiles{};
    }
    // An empty optional means that no path was chosen.
    QCoro::Task<std::optional<QString>> chooseSavePath(const QString&, const QString&) override
    {
        co_return std::nullopt;
    }
    int opened = 0;
};

TEST_F(ShellTest, KeyboardShortcutsSwitchChooseListAndQuitAndTheTipsNameThem)
{
    auto access = std::make_unique<CountingFileAccess>();
    // Taken before the pointer is moved away. It stays valid as long as this object remains the
    // installed file access.
    CountingFileAccess& files = *access;
    core::setFileAccess(std::move(access));
    activate(root.get());
    // Keys go to the focused widget as they would from a keyboard, or to the window if nothing has
    // the focus. The wait lets the shortcut's effects run.
    auto press = [&](const QKeySequence& keys) {
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : root.get(), keys);
        QTest::qWait(20);
    };
    find<QPushButton>("lockSegment")->setFocus();

    press(QKeySequence(QStringLiteral("Ctrl+2")));
    EXPECT_EQ(controller.mode(), core::AppMode::unlock);
    press(QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return files.opened == 1; }, 2000));
    press(QKeySequence(QStringLiteral("Ctrl+1")));
    EXPECT_EQ(controller.mode(), core::AppMode::lock);
    press(QKeySequence(QStringLiteral("Ctrl+O")));
    // The count runs on across both modes: 1 after the dialog from Unlock, 2 after the one from
    // Lock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return files.opened == 2; }, 2000));
    // Focus stays where a cancelled dialog leaves it: on the button.
    EXPECT_EQ(QApplication::focusWidget(), find<QPushButton>("chooseFilesButton"));

    EXPECT_EQ(find<QPushButton>("lockSegment")->toolTip(), QStringLiteral("Lock (Ctrl+1)"));
    EXPECT_EQ(find<QPushButton>("unlockSegment")->toolTip(), QStringLiteral("Unlock (Ctrl+2)"));
    EXPECT_EQ(find<QPushButton>("chooseFilesButton")->toolTip(), QStringLiteral("Choose files (Ctrl+O)"));

    press(QKeySequence(Qt::Key_F1));
    QDialog* list = nullptr;
    // The condition also stores what it finds, so list is set once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (list = root->findChild<QDialog*>(QStringLiteral("shortcutList"))); }));
    EXPECT_EQ(list->windowTitle(), QStringLiteral("Keyboard shortcuts"));
    QStringList texts;
    for (auto* label : list->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text : {"Ctrl+O", "Choose files", "Ctrl+1", "Ctrl+2", "Ctrl+Q", "Quit", "F1", "Ctrl+Z", "Undo"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
    // The list is closed and the window made active again, so that Ctrl+Q is sent to the window
    // and not to the dialog.
    list->reject();
    QTest::qWait(20);

    activate(root.get());
    press(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Quitting is seen by the window closing; the test process itself goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root->isVisible(); }, 2000));
}

TEST_F(ShellTest, AssistiveTechnologyHearsRadioSegmentsAndTheMessageAsAnAlert)
{
    auto* lock = find<QPushButton>("lockSegment");
    auto* unlock = find<QPushButton>("unlockSegment");
    for (QPushButton* segment : {lock, unlock}) {
        // Qt owns the interface and keeps it with the widget, so it is not deleted here.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(segment);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_EQ(face->text(QAccessible::Name), segment->text());
        EXPECT_TRUE(face->state().checkable);
        EXPECT_EQ(bool(face->state().checked), segment->isChecked());
    }
    // Presses the segment the way a screen reader does, without mouse or key, and has to switch
    // the mode just the same.
    QAccessible::queryAccessibleInterface(unlock)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_EQ(controller.mode(), core::AppMode::unlock);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(unlock)->state().checked);

    ui::showMessage(root.get(), QStringLiteral("Password copied. Keep it somewhere safe."));
    ui::MessageBar* bar = ui::MessageBar::of(root.get());
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::AlertMessage);
    // The alert's name has to carry the message itself, since that is what gets read out.
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Password copied. Keep it somewhere safe."));
}

TEST_F(ShellTest, TheMessageBarCoversNothingOnThePage)
{
    resizeTo(1366, 700);
    controller.loadSample();
    controller.setPasswords(QStringLiteral("orange-harbor-42"), QStringLiteral("orange-harbor-42"));
    auto* button = find<QPushButton>("lockButton");
    QTest::qWait(50);
    ui::showMessage(root.get(), QStringLiteral("Locked file saved."));
    ui::MessageBar* bar = ui::MessageBar::of(root.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }));
    QTest::qWait(50);
    QWidget* viewport = find<QScrollArea>("pageScroll")->viewport();
    // Bar and viewport are both mapped to the window, as rectangles can be compared only in one
    // coordinate system.
    const QRect barInRoot(bar->mapTo(root.get(), QPoint(0, 0)), bar->size());
    const QRect pageInRoot(viewport->mapTo(root.get(), QPoint(0, 0)), viewport->size());
    EXPECT_FALSE(barInRoot.intersects(pageInRoot));

    // The button, brought into view, is what a click there reaches while the
    // message shows (not clicked: a lock run would outlive the test).
    find<QScrollArea>("pageScroll")->ensureWidgetVisible(button);
    QTest::qWait(20);
    // The next line needs a button that is at least partly on show; a point scrolled out of the
    // viewport would prove nothing about the bar.
    ASSERT_FALSE(shownInPage(button).isEmpty());
    // childAt() gives the topmost visible child at the point, so a bar lying over the button would
    // be returned instead.
    EXPECT_EQ(root->childAt(button->mapTo(root.get(), button->rect().center())), button);
}

TEST_F(ShellTest, ResultsAndTheBusyLineAreBroughtIntoView)
{
    using Access = core::AppControllerTestAccess;
    // The window at a laptop's size, with a long page above the result.
    resizeTo(1366, 320);
    controller.loadSample();
    QTest::qWait(50);
    auto* scroll = find<QScrollArea>("pageScroll");
    // Accepts null, so it can be polled while a screen is still being built.
    auto fullyShown = [&](QWidget* widget) {
        return widget && widget->isVisible() && shownInPage(widget).height() == widget->height();
    };

    // Busy: the button below the busy line comes into view.
    scroll->verticalScrollBar()->setValue(0);
    // No result and busy, so the scrolling can only come from the busy state.
    Access::show(controller, std::nullopt, std::nullopt, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(find<QPushButton>("lockButton")); }, 2000));

    struct Case {
        core::AppMode mode;
        std::optional<core::LockResult> lock;
        std::optional<core::UnlockResult> unlock;
    };
    const auto bytes = std::make_shared<const core::Bytes>(core::Bytes(100, 1));
    const Case cases[] = {
        {core::AppMode::lock, core::LockResult{"bank-details.txt.age", bytes, 78, 1}, std::nullopt},
        {core::AppMode::unlock, std::nullopt, core::UnlockResult{"notes.txt", bytes, {"a.txt", "b.txt"}}},
    };
    for (const Case& c : cases) {
        // Clears the busy state and the result of the case before, so that the next result arrives
        // as a change on a page without one.
        Access::show(controller, std::nullopt, std::nullopt, false);
        controller.selectMode(c.mode);
        QTest::qWait(50);
        // Starts from the top, where the low window leaves the result out of view; the last check
        // of the loop then shows that the page moved by itself.
        scroll->verticalScrollBar()->setValue(0);
        Access::show(controller, c.lock, c.unlock, false);
        // The notice is looked up inside the mode's own screen, because its object name alone does
        // not say which screen it belongs to.
        auto* screen = c.mode == core::AppMode::lock ? static_cast<QWidget*>(root->findChild<ui::LockScreen*>())
                                                     : root->findChild<ui::UnlockScreen*>();
        ASSERT_NE(screen, nullptr);
        auto* result = screen->findChild<ui::NoticeBox*>(QStringLiteral("resultNotice"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return fullyShown(result); }, 2000))
            << int(c.mode) << " " << shownInPage(result).height() << "/" << result->height() << " at "
            << result->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " in " << scroll->viewport()->height();
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << int(c.mode);
    }
}

TEST_F(ShellTest, MainButtonIconsTakeTheColourOnTheBrandAfterAModeSwitch)
{
    // Unlock comes twice, so a screen built again after a switch is checked as well as one built
    // the first time.
    for (core::AppMode mode : {core::AppMode::unlock, core::AppMode::lock, core::AppMode::unlock}) {
        controller.selectMode(mode);
        QTest::qWait(0);
        auto* button = find<QPushButton>(mode == core::AppMode::lock ? "lockButton" : "unlockButton");
        ASSERT_NE(button, nullptr);
        const QImage glyph = button->icon().pixmap(20, 20).toImage();
        ASSERT_FALSE(glyph.isNull());
        int inked = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) {
                const QColor pixel = glyph.pixelColor(x, y);
                // The faint pixels are the smoothed edges, whose stored colour can be off by
                // rounding; only the nearly opaque ones are compared.
                if (pixel.alpha() < 200)
                    continue;
                ++inked;
                // QColor::rgb() always reports full alpha, so a pixel with alpha 230 still
                // compares equal if its colour is right.
                EXPECT_EQ(pixel.rgb(), ui::onBrandColor().rgb());
            }
        // With a blank icon the loop would compare nothing and pass, so some ink is required.
        EXPECT_GT(inked, 10);
    }
    // The icons the screens name are bundled.
    for (const char* name : {"plus", "dice", "folder-open"})
        EXPECT_FALSE(ui::icon(QString::fromLatin1(name), Qt::black).isNull()) << name;
}

// The dark pixels (text and icon) of a button keep clear of its frame.
TEST_F(ShellTest, ButtonTextsKeepClearOfTheFrameInArabic)
{
    switchLanguage(QStringLiteral("ar"));
    resizeTo(1366, 768);
    for (const auto& [mode, name] : {std::pair{core::AppMode::unlock, "chooseLockedFileButton"},
                                     std::pair{core::AppMode::lock, "chooseFilesButton"}}) {
        controller.selectMode(mode);
        QTest::qWait(20);
        auto* button = root->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        const QImage image = button->grab().toImage();
        // grab() gives device pixels. The margins are divided by this ratio, so 20 clear columns
        // at a ratio of 2 count as 10.
        const qreal ratio = image.devicePixelRatio();
        // Both start beyond the image, first on the right and last on the left, so the first dark
        // pixel sets them both. If none is found, last stays at -1 and the assertion below reports
        // it.
        int first = image.width();
        int last = -1;
        // Only the middle three fifths, rows 8 to 31 of a button 40 high, which leaves out the
        // frame's upper and lower edges.
        for (int y = image.height() / 5; y < image.height() * 4 / 5; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The frame's sides do cross these rows, so the measurement relies on their being
                // lighter than this limit while text and icon are darker.
                if (QColor(image.pixel(x, y)).lightness() < 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        ASSERT_GE(last, 0) << name << ": no text drawn";
        EXPECT_GE(first / ratio, 8) << name;
        // Columns count from 0, hence the 1: with a width of 200 and the last dark column at 189,
        // 10 columns are clear.
        EXPECT_GE((image.width() - 1 - last) / ratio, 8) << name;
    }
    switchLanguage(QStringLiteral("en"));
}
