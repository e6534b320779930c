// Both screens from the keyboard: where focus goes after a file dialog and
// after a run, what Enter does in the fields and on buttons, the line shown
// while a chosen file is read, and the folder the save dialog opens in.
#include "ScreenTestSupport.h"

#include "ui/LockScreen.h"
#include "ui/UnlockScreen.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace ferro::testing {
namespace {

// A picked file whose content arrives only after a pause, like a large file
// on a slow disk.
class SlowFile : public core::PickedFile {
public:
    SlowFile(std::string name, core::Bytes bytes) : m_name(std::move(name)), m_bytes(std::move(bytes)) {}
    QString name() const override { return QString::fromStdString(m_name); }
    // The size is known at once, without the pause that the content needs.
    std::optional<std::int64_t> size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    // The argument is ignored, so the whole content comes back whatever is passed. The object must
    // outlive the read, because m_bytes is only copied after the pause.
    QCoro::Task<core::SharedBytes> readAll(std::int64_t) override
    {
        // Suspends the coroutine instead of blocking the thread, so the event loop keeps running
        // and the screen can show its reading state for about 300 ms.
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        co_return std::make_shared<const core::Bytes>(m_bytes);
    }

private:
    std::string m_name;
    core::Bytes m_bytes;
};

// Writes content to name inside dir, replacing an earlier file of that name, and returns the full
// path. QFile closes on return, so the bytes are on disk before a caller hands the path to a
// screen.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// Makes the hosted window the active one and waits until it is. QApplication::focusWidget()
// reports a widget only in an active window, so the focus tests call this before their first
// check. It returns void because ASSERT_TRUE requires that.
template <typename Screen>
void activate(Hosted<Screen>& hosted)
{
    QApplication::setActiveWindow(hosted.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(hosted.window.get()));
}

class FocusAndEnterTest : public ::testing::Test {
protected:
    // Runs before each test body, so the scripted dialogs are in place before any screen is built.
    void SetUp() override { access = &installScriptedFileAccess(); }

    core::AppController controller;
    // Not owned here. Tests queue answers in opens and savePaths, and read back what the screens
    // asked for.
    ScriptedFileAccess* access = nullptr;
};

TEST_F(FocusAndEnterTest, LockFocusMovesOnFromTheDialogAndEnterInTheFieldsLocks)
{
    Hosted<ui::LockScreen> lock(controller);
    activate(lock);
    QPushButton* choose = lock.button("chooseFilesButton");

    // A cancelled dialog: focus stays, visibly, on the button that opened it.
    choose->setFocus();
    choose->click();
    // No answer was queued, so opens is empty from the start; the entry in openedSeveral is what
    // shows that the dialog was really asked for.
    ASSERT_TRUE(waitUntil([&] { return access->opens.empty() && !access->openedSeveral.empty(); }));
    // Lets pending events run first, so that a late focus change would be caught by the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), choose);

    // Files chosen: the password is next.
    QTemporaryDir dir;
    // Queued before the click, so the answer is there when the screen asks for files.
    access->opens.push_back(core::localFiles({writeFile(dir, QStringLiteral("notes.txt"), "some notes")}));
    choose->click();
    ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == lock.field("passwordField"); }));

    // Enter while "Lock and save" is disabled starts nothing.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("orange-harbor-42"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // There is no event to wait for when nothing should happen; the pause gives a wrongly started
    // run time to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(controller.busy());
    EXPECT_TRUE(access->suggestedNames.isEmpty());

    // With the confirmation typed, Enter locks; the save dialog opens beside
    // the chosen file, and focus comes back to the field afterwards.
    QLineEdit* confirm = lock.field("confirmField");
    confirm->setFocus();
    QTest::keyClicks(confirm, QStringLiteral("orange-harbor-42"));
    access->savePaths.push_back(dir.filePath(QStringLiteral("notes.txt.age")));
    QTest::keyClick(confirm, Qt::Key_Return);
    // The limit is a full minute because this wait spans the whole locking run as well as the
    // save.
    ASSERT_TRUE(waitUntil([&] { return lock.message() == QStringLiteral("Locked file saved."); }, 60000));
    // Comparing the whole list also proves that only one save dialog has opened so far, so the
    // earlier Enter opened none.
    EXPECT_EQ(access->saveFolders, QStringList{dir.path()});
    EXPECT_EQ(QApplication::focusWidget(), confirm);

    // Already typed passwords: after adding a file, "Lock and save" is next.
    access->opens.push_back(core::localFiles({writeFile(dir, QStringLiteral("more.txt"), "more")}));
    // click() from code does not move the focus, which is still in the confirmation field, so it
    // is put on the button as a user's press would.
    choose->setFocus();
    choose->click();
    // Two files: the second pick adds to the list and does not replace notes.txt.
    ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == lock.button("lockButton"); }));
}

TEST_F(FocusAndEnterTest, EnterPressesTheFocusedButton)
{
    Hosted<ui::LockScreen> lock(controller);
    activate(lock);
    // A flat text button.
    QPushButton* generate = lock.button("generateButton");
    generate->setFocus();
    QTest::keyClick(generate, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !controller.password().isEmpty(); }));
    // A generated password is shown in plain text. The next step relies on this: pressing the show
    // button must then switch the field from Normal to Password.
    EXPECT_EQ(lock.field("passwordField")->echoMode(), QLineEdit::Normal);
    // An icon button, with the keypad's Enter.
    QToolButton* show = lock.part<QToolButton>("showPasswordButton");
    show->setFocus();
    QTest::keyClick(show, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(waitUntil([&] { return lock.field("passwordField")->echoMode() == QLineEdit::Password; }));
    // A disabled button ignores it.
    controller.setPasswords(QString(), QString());
    QPushButton* main = lock.button("lockButton");
    ASSERT_FALSE(main->isEnabled());
    QTest::keyClick(main, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_FALSE(controller.busy());
}

TEST_F(FocusAndEnterTest, UnlockFocusGoesToThePasswordAndTheSaveOpensBesideTheLockedFile)
{
    Hosted<ui::UnlockScreen> unlock(controller);
    activate(unlock);
    QTemporaryDir dir;
    // A real locked file, since this test goes on to unlock it with the same password, "pw".
    const core::Bytes locked = lowCostAgeFile("notes", "pw");
    const QString path = writeFile(dir, QStringLiteral("notes.txt.age"),
                                   QByteArray(reinterpret_cast<const char*>(locked.data()), qsizetype(locked.size())));
    access->opens.push_back(core::localFiles({path}));
    QPushButton* choose = unlock.button("chooseLockedFileButton");
    choose->setFocus();
    choose->click();
    ASSERT_TRUE(waitUntil([&] { return controller.lockedFile().has_value(); }));
    QLineEdit* password = unlock.field("unlockPasswordField");
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == password; }));

    // The test never focuses the field itself; the wait above has shown that the screen did.
    QTest::keyClicks(password, QStringLiteral("pw"));
    access->savePaths.push_back(dir.filePath(QStringLiteral("notes.txt")));
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return unlock.message() == QStringLiteral("Unlocked file saved."); }));
    EXPECT_EQ(access->saveFolders, QStringList{dir.path()});
    EXPECT_EQ(QApplication::focusWidget(), password);
}

TEST_F(FocusAndEnterTest, ReadingAChosenFileShowsALineAndHoldsTheButtons)
{
    Hosted<ui::LockScreen> lock(controller);
    // Matching passwords are set beforehand, so once the file is read nothing else keeps "Lock and
    // save" disabled.
    controller.setPasswords(QStringLiteral("orange-harbor-42"), QStringLiteral("orange-harbor-42"));
    core::PickedFiles picked;
    picked.push_back(std::make_unique<SlowFile>("big.bin", bytesOf("pretend this is large")));
    // Moved because the list holds unique pointers and cannot be copied.
    access->opens.push_back(std::move(picked));
    lock.button("chooseFilesButton")->click();
    // The line has to be caught during the 300 ms read, and the checks up to the next wait
    // describe that same moment.
    ASSERT_TRUE(waitUntil([&] { return lock.shown("readingLine"); }, 1000));
    EXPECT_EQ(lock.part<QLabel>("readingLabel")->text(), QStringLiteral("Reading…"));
    EXPECT_FALSE(lock.button("chooseFilesButton")->isEnabled());
    EXPECT_FALSE(lock.button("lockButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 1; }));
    // Checked without another wait: once the file is in the list, the line must already be gone.
    EXPECT_FALSE(lock.shown("readingLine"));
    EXPECT_TRUE(lock.button("chooseFilesButton")->isEnabled());
    EXPECT_TRUE(lock.button("lockButton")->isEnabled());

    // The second screen shares the controller with the lock screen, which stays open.
    Hosted<ui::UnlockScreen> unlock(controller);
    core::PickedFiles lockedPick;
    lockedPick.push_back(std::make_unique<SlowFile>("big.age", lowCostAgeFile("x", "pw")));
    access->opens.push_back(std::move(lockedPick));
    unlock.button("chooseLockedFileButton")->click();
    ASSERT_TRUE(waitUntil([&] { return unlock.shown("readingLine"); }, 1000));
    EXPECT_FALSE(unlock.button("chooseLockedFileButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return controller.lockedFile().has_value(); }));
    EXPECT_FALSE(unlock.shown("readingLine"));
    // Enabled although no password has been typed on this screen: a chosen file is enough here.
    EXPECT_TRUE(unlock.button("unlockButton")->isEnabled());
}

}  // namespace
}  // namespace ferro::testing
