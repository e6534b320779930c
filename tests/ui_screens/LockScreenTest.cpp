// The Lock screen: the file list, the name field, the password fields and
// when "Lock and save" may be pressed, refusals, and dropped files.
#include "ScreenTestSupport.h"

#include "core/Limits.h"
#include "ui/FileList.h"
#include "ui/LockScreen.h"
#include "ui/SecretClipboard.h"

#include "ferro/engine/AssetLoader.h"
#include "ferro/engine/Messenger.h"
#include "services/Localization.h"
#include "../support/SourceAssets.h"

#include <QClipboard>
#include <QProgressBar>
#include <QMimeData>
#include <QDropEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <set>

namespace ferro::core {
// Drives a hosted lock screen with clicks, key presses and drop events, then checks both the
// widgets and the AppController behind them. Files usually enter through a scripted dialog: an
// answer is queued in access->opens first, and the click on the choose button then takes it. A
// test can therefore compare the two sides, such as files() against the rows drawn. Two states
// that would otherwise need a running or finished lock, busy and the lock result, are written
// straight into the controller's private fields through the access struct.
struct AppControllerTestAccess {
    // Writes the flag without emitting changed(), so a screen shows the new state only after
    // something else makes the controller announce a change.
    static void setBusy(AppController& c, bool busy) { c.m_busy = busy; }
    static void showLockResult(AppController& c, LockResult result)
    {
        // The result has to be in place before the signal, because slots connected directly read
        // the controller during the emit.
        c.m_lockResult = std::move(result);
        emit c.changed();
    }
};
}  // namespace ferro::core

namespace ferro::testing {
namespace {

using Access = core::AppControllerTestAccess;

class LockScreenTest : public ::testing::Test {
protected:
    // Runs before the test body builds a screen, so the scripted access is already installed when
    // the first button is clicked.
    void SetUp() override { access = &installScriptedFileAccess(); }

    // Chooses files through the button and the scripted dialog.
    void choose(Hosted<ui::LockScreen>& lock, core::PickedFiles files)
    {
        // Queued before the click, since the click is what asks for an answer. The list is moved
        // because it holds move-only file pointers.
        access->opens.push_back(std::move(files));
        lock.button("chooseFilesButton")->click();
        // Runs the events already pending from the click, so callers can usually check at once.
        // Where a result may take longer, the tests use waitUntil instead.
        QCoreApplication::processEvents();
    }

    // As a fixture member it outlives the Hosted object in each test body, whose screen is built
    // on a reference to it. Google Test makes a new fixture for each test, so files and passwords
    // don't carry over.
    core::AppController controller;
    // Not owned: it points at the object that installScriptedFileAccess() returns by reference,
    // and is null until SetUp.
    ScriptedFileAccess* access = nullptr;
};

// 51 files is the smallest number that overflows the 50 rows: 51 - 50 gives "…and 1 more". Taking
// one away lands exactly on the limit, where the extra line has to vanish.
TEST_F(LockScreenTest, ListShowsFiftyRowsAndCountsTheRest)
{
    Hosted<ui::LockScreen> lock(controller);
    EXPECT_TRUE(lock.shown("filesHint"));
    EXPECT_EQ(lock.button("chooseFilesButton")->text(), QStringLiteral("Choose files"));

    choose(lock, numberedFiles(51));
    ASSERT_EQ(controller.files().size(), 51u);
    auto* list = lock.part<ui::FileList>("fileList");
    EXPECT_EQ(list->rowCount(), 50);
    // Counts the row widgets themselves as well, so rowCount() can't drift from what is really in
    // the widget tree.
    EXPECT_EQ(list->findChildren<QWidget*>(QStringLiteral("fileRow"), Qt::FindChildrenRecursively).size(), 50);
    EXPECT_TRUE(lock.shown("moreFilesLine"));
    EXPECT_EQ(lock.part<QLabel>("moreFilesLine")->text(), QStringLiteral("…and 1 more"));
    EXPECT_FALSE(lock.shown("filesHint"));
    EXPECT_EQ(lock.button("chooseFilesButton")->text(), QStringLiteral("Add more files"));

    // The first row's remove button takes file-1 away; 50 remain, all shown.
    auto rows = list->findChildren<QToolButton*>(QStringLiteral("removeFileButton"));
    // Stops the test here if no button was found, since front() on an empty list is undefined.
    ASSERT_FALSE(rows.isEmpty());
    rows.front()->click();
    EXPECT_EQ(controller.files().size(), 50u);
    EXPECT_EQ(controller.files().front().name, "file-2.txt");
    EXPECT_FALSE(lock.shown("moreFilesLine"));
    // Still 50 rows after a removal: file-51, held back until now, moves into the list.
    EXPECT_EQ(list->rowCount(), 50);
}

// One file is locked under its own name plus ".age", so the name field matters only from two files
// on. Text typed there has to survive the field being hidden again.
TEST_F(LockScreenTest, NameFieldAppearsFromTheSecondFileAndKeepsItsText)
{
    Hosted<ui::LockScreen> lock(controller);
    choose(lock, numberedFiles(1));
    EXPECT_FALSE(lock.shown("outputNameField"));

    choose(lock, numberedFiles(2));  // file-1 again is skipped, file-2 is new
    ASSERT_EQ(controller.files().size(), 2u);
    QLineEdit* name = lock.field("outputNameField");
    EXPECT_TRUE(lock.shown("outputNameField"));
    EXPECT_EQ(name->text(), QStringLiteral("locked-files"));
    // Selecting first makes the typing replace the default name. Without it the keys would be
    // added to "locked-files".
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("holiday"));
    EXPECT_EQ(controller.outputName(), QStringLiteral("holiday"));

    // Index 1 is file-2, so file-1 remains. The typed name is kept in the controller but no longer
    // used: the locked name becomes "file-1.txt" plus ".age".
    controller.removeFileAt(1);
    EXPECT_FALSE(lock.shown("outputNameField"));
    EXPECT_EQ(controller.outputName(), QStringLiteral("holiday"));
    EXPECT_EQ(controller.lockedFileName(), QStringLiteral("file-1.txt.age"));
}

// The cases share one screen and one controller, so their order counts: a file chosen for one row
// is still there for the rows after it.
TEST_F(LockScreenTest, LockAndSaveFollowsCanLock)
{
    Hosted<ui::LockScreen> lock(controller);
    QPushButton* lockButton = lock.button("lockButton");
    QLineEdit* password = lock.field("passwordField");
    QLineEdit* confirm = lock.field("confirmField");

    struct Case {
        const char* what;
        // False holds only for rows placed before the first true one, because nothing in the loop
        // removes a file.
        bool withFile;
        QString password;
        QString confirmation;
        bool enabled;
    } cases[] = {
        {"no file", false, "12345678", "12345678", false},
        {"7 characters", true, "1234567", "1234567", false},
        {"8 characters", true, "12345678", "12345678", true},
        {"confirmation differs", true, "12345678", "12345679", false},
        {"empty", true, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withFile && controller.files().empty())
            choose(lock, numberedFiles(1));
        // Both fields are retyped in each row, so nothing typed for the previous row is left. An
        // empty string works too: the old text is deleted and no key follows.
        retype(password, c.password);
        retype(confirm, c.confirmation);
        EXPECT_EQ(controller.password(), c.password);
        EXPECT_EQ(controller.confirmPassword(), c.confirmation);
        EXPECT_EQ(lockButton->isEnabled(), c.enabled);
        // Compared with canLock() as well as with the table, so the button and the controller's
        // own rule can't disagree unnoticed.
        EXPECT_EQ(lockButton->isEnabled(), controller.canLock());
    }

    // While a lock or unlock runs: disabled, as is choosing.
    retype(password, QStringLiteral("12345678"));
    retype(confirm, QStringLiteral("12345678"));
    ASSERT_TRUE(lockButton->isEnabled());
    Access::setBusy(controller, true);
    // Passes in the passwords already set, just to have the controller announce a change; setBusy
    // alone would leave the screen as it was.
    controller.setPasswords(password->text(), confirm->text());
    EXPECT_FALSE(lockButton->isEnabled());
    EXPECT_FALSE(lock.button("chooseFilesButton")->isEnabled());
    EXPECT_TRUE(lock.shown("busyBar"));
    // No job is running that would clear the flag later, so it is put back by hand.
    Access::setBusy(controller, false);
}

// "%1" to "%4" are place markers to QString::arg(). If the sentence were filled by chained arg()
// calls, a marker inside the file name would be replaced by the count or the size that follows.
TEST_F(LockScreenTest, ResultLineTakesNamesWithPercentSignsAsTheyAre)
{
    Hosted<ui::LockScreen> lock(controller);
    const struct {
        const char* name;
        // Selects the wording too: 1 gives "1 file", 3 gives "3 files".
        int count;
        // In bytes, shown in units of 1024: 2048 becomes "2.0 KB".
        std::int64_t size;
        const char* line;
    } cases[] = {
        {"report 100%1.txt.age", 1, 0,
         "Checked: \"report 100%1.txt.age\" opens with your password and matches the original (1 file, 0.0 KB)."},
        {"%2%3%4.zip.age", 3, 2048,
         "Checked: \"%2%3%4.zip.age\" opens with your password and matches the original (3 files, 2.0 KB)."},
    };
    for (const auto& c : cases) {
        // No lock runs here. The byte buffer is empty and the size is given separately, so the
        // line must take its figure from the size field. The signal is emitted inside this call,
        // so the notice can be read right after it.
        Access::showLockResult(controller,
                               core::LockResult{c.name, std::make_shared<const core::Bytes>(), c.size, c.count});
        EXPECT_EQ(lock.noticeText("resultNotice"), QString::fromUtf8(c.line));
    }
}

TEST_F(LockScreenTest, ACopiedPasswordIsMarkedSecretAndLeavesTheClipboardLater)
{
    Hosted<ui::LockScreen> lock(controller);
    lock.button("generateButton")->click();
    // The generated password differs from run to run, so it is read back from the field for the
    // comparison.
    const QString password = lock.field("passwordField")->text();
    lock.button("copyButton")->click();
    QClipboard* clipboard = QApplication::clipboard();
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_EQ(clipboard->text(), password);
    // KDE's clipboard manager reads this MIME entry and leaves content marked "secret" out of its
    // history.
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_EQ(lock.message(), QStringLiteral("Password copied. Keep it somewhere safe."));

    // Cleared when it is still there; what was copied since stays.
    using namespace std::chrono_literals;
    // Called directly with 50 ms, so the test can wait for the clearing itself.
    ui::copySecret(QStringLiteral("first secret"), 50ms);
    EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, 5000));
    ui::copySecret(QStringLiteral("second secret"), 50ms);
    // Replaces the second secret before its 50 ms are over, so the timer finds other text when it
    // fires.
    clipboard->setText(QStringLiteral("copied by the user"));
    // Four times the delay, so the timer is due before the clipboard is checked. Checking at once
    // would prove nothing.
    QTest::qWait(200);
    EXPECT_EQ(clipboard->text(), QStringLiteral("copied by the user"));
}

TEST_F(LockScreenTest, TheStrengthBarKeepsItsLengthWhateverItsLabel)
{
    Hosted<ui::LockScreen> lock(controller);
    auto* bar = lock.part<QProgressBar>("strengthBar");
    auto* label = lock.part<QLabel>("strengthLabel");
    // Holds the distinct right edges of the bar. One entry at the end means that the bar never
    // changed its end as the label beside it got new text.
    std::set<int> ends;
    QStringList labels;
    for (const char* password : {"", "abcdefgh", "abcdefgh12", "Abcdefgh12!x", "correct-horse-battery-staple-9"}) {
        retype(lock.field("passwordField"), QString::fromLatin1(password));
        // A new label text only posts a layout request. The event loop has to run before
        // geometry() tells the new position.
        QTest::qWait(10);
        ends.insert(bar->geometry().right());
        labels << label->text();
    }
    // Counts passwords tried, not distinct labels, since a QStringList keeps duplicates.
    EXPECT_EQ(labels.size(), 5);
    EXPECT_EQ(ends.size(), 1u) << labels.join(QStringLiteral(", ")).toStdString();
}

TEST_F(LockScreenTest, PasswordFieldsShowStrengthAndMismatchAndKeepTheCursor)
{
    Hosted<ui::LockScreen> lock(controller);
    auto* strength = lock.part<QLabel>("strengthLabel");
    EXPECT_EQ(strength->text(), QStringLiteral("Too short"));
    EXPECT_FALSE(lock.shown("copyButton"));

    QLineEdit* confirm = lock.field("confirmField");
    // The password is still empty, so a single character in the second field is already a
    // mismatch, and deleting it makes the two equal again.
    QTest::keyClicks(confirm, QStringLiteral("x"));
    EXPECT_TRUE(lock.shown("mismatchLabel"));
    EXPECT_EQ(lock.part<QLabel>("mismatchLabel")->text(), QStringLiteral("The passwords are not the same."));
    QTest::keyClick(confirm, Qt::Key_Backspace);
    EXPECT_FALSE(lock.shown("mismatchLabel"));

    // Typing in the middle: the refresh after each key leaves the cursor be.
    QLineEdit* password = lock.field("passwordField");
    QTest::keyClicks(password, QStringLiteral("abcdefgh"));
    EXPECT_EQ(strength->text(), QStringLiteral("Weak"));
    // After "abc" the cursor is at 3, and two typed characters move it to 5. If the refresh after
    // "X" set the text anew, the cursor would jump to the end and "Y" would land behind "h".
    password->setCursorPosition(3);
    QTest::keyClicks(password, QStringLiteral("XY"));
    EXPECT_EQ(password->text(), QStringLiteral("abcXYdefgh"));
    EXPECT_EQ(password->cursorPosition(), 5);
    // One bullet for each of the 8 + 2 characters: the field masks the text while text() still
    // returns it.
    EXPECT_EQ(password->displayText(), QString(10, QChar(0x2022)));  // "•"
    EXPECT_TRUE(lock.shown("copyButton"));

    // "Show password" flips both fields and its own tooltip.
    auto* show = lock.part<QToolButton>("showPasswordButton");
    EXPECT_EQ(show->toolTip(), QStringLiteral("Show password"));
    show->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(show->toolTip(), QStringLiteral("Hide password"));

    // A start-over reaches the fields.
    controller.startOver();
    EXPECT_TRUE(password->text().isEmpty());
}

TEST_F(LockScreenTest, RefusalsAreShortMessagesAndACancelClearsTheError)
{
    Hosted<ui::LockScreen> lock(controller);
    // One file over the limit refuses the whole selection; the first 500 are not kept.
    choose(lock, numberedFiles(501));
    ASSERT_TRUE(waitUntil([&] { return !lock.message().isEmpty(); }));
    EXPECT_EQ(lock.message(), QStringLiteral("Choose up to 500 files at a time."));
    EXPECT_TRUE(controller.files().empty());

    core::PickedFiles big;
    // Holds a single byte but reports a size one over the limit, so the refusal is tested without
    // a huge buffer.
    big.push_back(std::make_unique<MemoryFile>("film.mkv", bytesOf("x"), core::LOCK_LIMIT_BYTES + 1));
    choose(lock, std::move(big));
    EXPECT_TRUE(controller.files().empty());

    // This call belongs to unlocking, yet its error shows here too, because both screens read the
    // same controller.
    controller.setLockedFile(chosen("not-age.txt", "plain"));  // sets an error
    ASSERT_TRUE(lock.shown("errorNotice"));
    choose(lock, {});  // cancelled dialog: an empty addFiles
    EXPECT_FALSE(lock.shown("errorNotice"));
}

TEST_F(LockScreenTest, DroppedFilesAreAddedAsIfChosen)
{
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (const char* name : {"one.txt", "two.txt"}) {
        // Goes out of scope at the end of each pass, which closes the file and flushes its content
        // before the drop reads it.
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file contains its own name, so "two.txt" is 7 bytes long, the size checked at the
        // end.
        file.write(name);
        urls << QUrl::fromLocalFile(file.fileName());
    }
    Hosted<ui::LockScreen> lock(controller);
    // Must outlive both events, which keep only a pointer to it.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so isAccepted() can be read on the next line.
    QApplication::sendEvent(lock.screen, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lock.screen, &drop);
    ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 2; }));
    EXPECT_EQ(controller.files()[1].name, "two.txt");
    EXPECT_EQ(controller.files()[1].size(), 7u);
}

TEST_F(LockScreenTest, RemovingAFileSaysSoAndUndoPutsItBack)
{
    Hosted<ui::LockScreen> lock(controller);
    // Focus and keyboard shortcuts need an active window, and showing the window does not
    // guarantee that.
    QApplication::setActiveWindow(lock.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(lock.window.get()));
    choose(lock, numberedFiles(3));
    ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 3; }));
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& file : controller.files())
            out.push_back(file.name);
        return out;
    };
    const std::vector<std::string> all = names();
    // By the Undo button, then by Ctrl+Z: the file comes back in its place.
    for (bool byKey : {false, true}) {
        // Looked up again in each pass, since buttons from before a removal may be gone. Index 1
        // is the middle one of three: if undo merely appended the file, the order would be 1, 3, 2
        // and the comparison would fail.
        QToolButton* second = lock.screen->findChildren<QToolButton*>(QStringLiteral("removeFileButton"))[1];
        second->setFocus();
        QTest::keyClick(second, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 2; })) << byKey;
        EXPECT_EQ(lock.message(), QStringLiteral("File removed."));
        auto* undo = lock.window->findChild<QPushButton*>(QStringLiteral("messageAction"));
        ASSERT_NE(undo, nullptr);
        ASSERT_TRUE(undo->isVisible());
        EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
        if (byKey)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        else
            undo->click();
        ASSERT_TRUE(waitUntil([&] { return controller.files().size() == 3; })) << byKey;
        EXPECT_EQ(names(), all) << byKey;
        // Undoing also takes the message away, so the next pass starts with an empty bar.
        EXPECT_EQ(lock.message(), QString()) << byKey;
    }
}

TEST_F(LockScreenTest, TabReachesEveryControlInTheOrderShown)
{
    Hosted<ui::LockScreen> lock(controller);
    // Tab skips hidden and disabled widgets. Two files bring up the name field, and two equal
    // passwords of 8 characters enable the lock button, so the whole chain can be reached.
    choose(lock, numberedFiles(2));
    QTest::keyClicks(lock.field("passwordField"), QStringLiteral("12345678"));
    QTest::keyClicks(lock.field("confirmField"), QStringLiteral("12345678"));
    QApplication::setActiveWindow(lock.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(lock.window.get()));

    auto removes = lock.screen->findChildren<QToolButton*>(QStringLiteral("removeFileButton"));
    ASSERT_EQ(removes.size(), 2);
    removes.front()->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // Ten stops: two remove buttons and eight other controls. The name is noted before Tab is
    // pressed, so the starting button counts as the first stop.
    for (int i = 0; i < 10; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(
        visited,
        (QStringList{"removeFileButton", "removeFileButton", "outputNameField", "chooseFilesButton", "passwordField",
                     "showPasswordButton", "confirmField", "generateButton", "copyButton", "lockButton"}));
    for (auto* button : removes)
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Remove"));
}

// No stored language: every storage request fails, as without a keyring.
class NoStorage final : public engine::Messenger {
public:
    void setMethodHandler(const QString&, engine::MethodHandler) override {}
    // The returned future has already finished with a MessageError, so the caller meets the
    // failure when it takes the result and never waits.
    QFuture<QVariant> invokeMethod(const QString&, const QString&, const QVariant&) override
    {
        QPromise<QVariant> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(engine::MessageError(QStringLiteral("none"), {})));
        // Has to come before the promise is destroyed: an unfinished QPromise cancels its future
        // on destruction, and the error would not arrive as set. The future shares the state, so
        // it outlives this local promise.
        promise.finish();
        return promise.future();
    }
};

TEST_F(LockScreenTest, GermanLabelsWhileStrengthAndMismatchStayEnglish)
{
    NoStorage storage;
    SourceAssets assets;
    runTask(initLocalization(storage, assets, {QStringLiteral("en-US")}));
    // The expected labels come from the translation file itself, so rewording a translation does
    // not break the test.
    const QJsonObject german = QJsonDocument::fromJson(*assets.load(QStringLiteral("assets/l10n/de.json"))).object();
    // A missing key reads as an empty string. This guard keeps the label check below from
    // comparing against nothing.
    ASSERT_FALSE(german.value(QStringLiteral("Lock and save")).toString().isEmpty());

    Hosted<ui::LockScreen> lock(controller);
    QLineEdit* name = lock.field("outputNameField");
    retype(name, QStringLiteral("typed name"));
    // Loading swaps the texts, but widgets already built keep their old ones until retranslate()
    // runs, so the two calls go in this order.
    loadLanguage(QStringLiteral("de"));
    lock.screen->retranslate();

    EXPECT_EQ(lock.button("lockButton")->text(), german.value(QStringLiteral("Lock and save")).toString());
    EXPECT_EQ(lock.button("chooseFilesButton")->text(), german.value(QStringLiteral("Choose files")).toString());
    EXPECT_EQ(lock.part<QLabel>("strengthLabel")->text(), QStringLiteral("Too short"));
    QTest::keyClicks(lock.field("confirmField"), QStringLiteral("x"));
    EXPECT_EQ(lock.part<QLabel>("mismatchLabel")->text(), QStringLiteral("The passwords are not the same."));
    EXPECT_EQ(name->text(), QStringLiteral("typed name"));

    // The language is not held by the fixture, so it is set back here; otherwise tests that run
    // later in the same process could start in German.
    loadLanguage(QStringLiteral("en"));
    lock.screen->retranslate();
    EXPECT_EQ(lock.button("lockButton")->text(), QStringLiteral("Lock and save"));
}

}  // namespace
}  // namespace ferro::testing
