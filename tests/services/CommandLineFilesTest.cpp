// Start-up with files on the command line (a double-click in the file
// manager): one age file opens Unlock with it chosen, anything else opens Lock
// with the files chosen, and a refused or unreadable argument leaves the
// start-up intact with the pickers' message in the window.
#include "core/AppController.h"
#include "core/AppStartup.h"
#include "core/CommandLineFiles.h"
#include "core/FileAccess.h"
#include "services/UpdateCheck.h"
#include "ui/AppRoot.h"
#include "ui/Messages.h"

#include "FakeEngine.h"

#include "ferro/engine/ArgumentText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace ferro {
namespace {

using testing::FakeHost;

// Runs the program's start-up inside the test process with chosen command-line arguments and
// checks the controller and window that come out. The fixture makes files in a temporary
// directory, start() hands their paths to the fake host and runs startApplication, and the tests
// then read the mode, the chosen files, the error and the message bar. The host holds the root
// widget and the fixture holds the controller, so both stay in place until the next start() or the
// end of the test. The recognition test at the end needs no start-up and asks looksLikeAgeFile
// directly.
const QString kAgeData = QStringLiteral(FERRO_SOURCE_DIR "/tests/data/age/");

// The sentence the window shows, in English as the tests run, naming the file.
QString unreadable(const QString& name)
{
    // The name goes in without its folder, so path("gone.txt") is expected as “gone.txt”; an empty
    // argument leaves nothing between the quotes.
    return QStringLiteral("“%1” could not be opened. Check that it exists and that you may read it.").arg(name);
}

// GoogleTest builds a new fixture for each test, so files, stored language and controller do not
// carry over from one test to another.
class CommandLineFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, which would have nowhere to put its files.
        ASSERT_TRUE(m_dir.isValid());
        services::UpdateSource source = services::defaultUpdateSource();
        // Keeps the update check on the local machine with a limit of half a second. The source is
        // a local copy, so the change counts only once setUpdateSource gets it, and that has to
        // happen before the first start().
        source.downloadBase = QStringLiteral("http://127.0.0.1:9/downloads/");
        source.timeoutMillis = 500;
        services::setUpdateSource(source);
        // A stored choice outranks the system language. Without it the English sentences compared
        // below would depend on the machine's locale.
        m_host.storage.stored = QStringLiteral("en");
    }

    // Only builds the path and does not look at the disk, so it also names files that are meant to
    // be missing.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Returns the full path. The QFile closes when the function ends, so the bytes are on disk
    // before the caller passes the path to start().
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The copy may have any name, which lets a test put age contents behind a name that does not
    // tell. QFile::copy does not overwrite, so a name can be used only once in a test.
    QString copyOf(const QString& source, const QString& name) const
    {
        QFile::copy(kAgeData + source, path(name));
        return path(name);
    }

    // A file that reports size bytes without holding them.
    QString sparse(const QString& name, qint64 size) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Growing an empty file sets its length without writing data, so a file beyond the size
        // limit costs almost no time or disk space where the file system supports holes.
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    }

    // Waits for the whole start-up with the event loop running and takes ownership of the
    // resulting controller. The returned reference is good only until the next start(), which
    // replaces the controller. reset() runs after startApplication has finished, so the previous
    // controller is still alive while the host exchanges the root widget.
    core::AppController& start(const QStringList& arguments)
    {
        m_host.commandLine = arguments;
        m_controller.reset(QCoro::waitFor(core::startApplication(
            m_host,
            [](core::AppController& controller, engine::AppHost& host) -> QWidget* {
                // Returned without an owner; FakeHost::setRootWidget puts the widget it is given
                // into a unique_ptr.
                return new ui::AppRoot(controller, host);
            },
            &ui::showMessage)));
        return *m_controller;
    }

    // Empty when the bar shows nothing and also when there is no window or no bar. A test to which
    // that difference matters checks m_host.root first.
    QString message() const
    {
        ui::MessageBar* bar = m_host.root ? ui::MessageBar::of(m_host.root.get()) : nullptr;
        return bar ? bar->currentText() : QString();
    }

    // Keeps the controller's order, so comparing the result with a list checks number, names and
    // order at once.
    static std::vector<std::string> names(const core::AppController& controller)
    {
        std::vector<std::string> out;
        for (const auto& file : controller.files())
            out.push_back(file.name);
        return out;
    }

    // Declared first and therefore destroyed last: the files are still there while the window and
    // the controller are taken down.
    QTemporaryDir m_dir;
    // Outlives the host, whose root widget refers to it.
    std::unique_ptr<core::AppController> m_controller;
    // One host serves all start() calls of a test. The stored language stays between them, while
    // arguments and root widget are replaced.
    FakeHost m_host;
};

// All three are real age files under new names, so the name in lockedFile() must come from the
// argument. "letter.txt" even has a suffix that speaks for Lock, and the armor line has to win
// over it.
TEST_F(CommandLineFiles, OneAgeFileOpensUnlockWithItChosen)
{
    // By name, and without the name by the binary or the armored first line.
    for (const auto& [source, name] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("pw-wf2.age"), QStringLiteral("report.pdf.AGE")},
             {QStringLiteral("pw-wf2.age"), QStringLiteral("no-suffix")},
             {QStringLiteral("pw-wf2-armored.age"), QStringLiteral("letter.txt")}}) {
        SCOPED_TRACE(name.toStdString());
        core::AppController& controller = start({copyOf(source, name)});
        EXPECT_EQ(controller.mode(), core::AppMode::unlock);
        // Fatal because the next lines dereference the optional.
        ASSERT_TRUE(controller.lockedFile());
        EXPECT_EQ(controller.lockedFile()->name, name.toStdString());
        EXPECT_EQ(controller.lockedFile()->size(), QFileInfo(path(name)).size());
        EXPECT_FALSE(controller.error());
        EXPECT_TRUE(controller.files().empty());
        EXPECT_EQ(message(), QString());

        // The chosen file unlocks like one picked in the dialog.
        const auto result = QCoro::waitFor(controller.unlock(QStringLiteral("pw")));
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->bytes->empty());
    }
}

// The suffix alone selects Unlock, and the contents are judged after that. The window therefore
// opens in unlock mode with no file chosen, and the reason stands in controller.error().
TEST_F(CommandLineFiles, ADamagedAgeFileIsReportedAsIfPicked)
{
    core::AppController& controller = start({write(QStringLiteral("junk.age"), "not an age file\n")});
    EXPECT_EQ(controller.mode(), core::AppMode::unlock);
    EXPECT_FALSE(controller.lockedFile());
    EXPECT_EQ(controller.error(), QStringLiteral("This is not a file locked by this app or by age."));
}

// Unlock takes exactly one age file. Two of them, or one next to another file, are ordinary files
// to lock. The case {photo, notes} is neither in alphabetical order nor in the order of creation,
// so it passes only if the order of the arguments is kept.
TEST_F(CommandLineFiles, OtherFilesOrSeveralOpenLockWithThemChosenInOrder)
{
    const QString notes = write(QStringLiteral("notes.txt"), "some notes\n");
    const QString photo = write(QStringLiteral("photo.jpg"), QByteArray(3000, 'x'));
    const QString locked = copyOf(QStringLiteral("pw-wf2.age"), QStringLiteral("old.age"));
    const QString armored = copyOf(QStringLiteral("pw-wf2-armored.age"), QStringLiteral("older.age"));
    struct Case {
        QStringList arguments;
        std::vector<std::string> chosen;
    };
    for (const Case& c : std::vector<Case>{{{notes}, {"notes.txt"}},
                                           {{photo, notes}, {"photo.jpg", "notes.txt"}},
                                           {{locked, armored}, {"old.age", "older.age"}},
                                           {{notes, locked}, {"notes.txt", "old.age"}}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        core::AppController& controller = start(c.arguments);
        EXPECT_EQ(controller.mode(), core::AppMode::lock);
        EXPECT_EQ(names(controller), c.chosen);
        EXPECT_FALSE(controller.lockedFile());
        EXPECT_FALSE(controller.error());
        EXPECT_EQ(message(), QString());
    }
}

// Answers every save dialog with a cancel and remembers the folder it was
// opened in.
class SaveFolderRecorder final : public core::FileAccess {
public:
    // Picks nothing; the test that uses this class chooses its files through the command line.
    QCoro::Task<core::PickedFiles> openFiles(bool) override { co_return core::PickedFiles{}; }
    QCoro::Task<std::optional<QString>> chooseSavePath(const QString&, const QString& folder) override
    {
        // Noted before the cancel is returned, so a test can wait for this list to fill and needs
        // no saved file.
        folders << folder;
        co_return std::nullopt;
    }
    QStringList folders;
};

// Saving and locking go on through the event loop, so a test has to keep it turning while it
// waits. Events run in slices of up to 20 ms with done() asked in between, for at most a minute.
// The last call to done() also counts a condition met by the final slice; a timeout gives false.
bool processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// As after a choice in the window: the password field has the focus, and the
// save dialog opens beside the locked file or the first file to lock, not in
// the folder the program was started in.
TEST_F(CommandLineFiles, ThePasswordFieldHasTheFocusAndTheSaveOpensBesideTheFiles)
{
    auto recorder = std::make_unique<SaveFolderRecorder>();
    // Taken before the move, because setFileAccess receives the owning pointer. It stays usable as
    // long as the recorder is the installed file access.
    SaveFolderRecorder& saves = *recorder;
    core::setFileAccess(std::move(recorder));
    // Copying or writing a file does not create its folder, so both must exist before the files
    // are made.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("locked")));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("sources")));
    ASSERT_NE(QDir::currentPath(), m_dir.path());

    start({copyOf(QStringLiteral("pw-wf2.age"), QStringLiteral("locked/letter.txt.age"))});
    auto* unlockField = m_host.root->findChild<QLineEdit*>(QStringLiteral("unlockPasswordField"));
    ASSERT_NE(unlockField, nullptr);
    // focusWidget() names the child that has the focus or would get it with the window, so the
    // check does not need the window to be active on the screen.
    EXPECT_EQ(m_host.root->focusWidget(), unlockField);
    unlockField->setText(QStringLiteral("pw"));
    // Stands for pressing Enter; setText alone does not emit this signal.
    emit unlockField->returnPressed();
    ASSERT_TRUE(processEventsUntil([&] { return !saves.folders.isEmpty(); }));
    EXPECT_EQ(saves.folders, QStringList{path(QStringLiteral("locked"))});

    // Without this the wait further down would be satisfied at once by the folder of the unlock
    // part.
    saves.folders.clear();
    core::AppController& controller =
        start({write(QStringLiteral("sources/a.txt"), "a\n"), write(QStringLiteral("sources/b.txt"), "b\n")});
    auto* lockField = m_host.root->findChild<QLineEdit*>(QStringLiteral("passwordField"));
    ASSERT_NE(lockField, nullptr);
    EXPECT_EQ(m_host.root->focusWidget(), lockField);
    controller.setPasswords(QStringLiteral("orange-harbor-42"), QStringLiteral("orange-harbor-42"));
    auto* lockButton = m_host.root->findChild<QPushButton*>(QStringLiteral("lockButton"));
    // click() does nothing on a disabled button, so the test waits until the controller's
    // passwords have enabled it.
    ASSERT_TRUE(processEventsUntil([&] { return lockButton->isEnabled(); }));
    lockButton->click();
    ASSERT_TRUE(processEventsUntil([&] { return !saves.folders.isEmpty(); }));
    EXPECT_EQ(saves.folders, QStringList{path(QStringLiteral("sources"))});
}

// A name that is not UTF-8 (here Latin-1, from a system under another
// locale) is opened by the bytes the system gave, as the command line does;
// the window shows it with U+FFFD for the bytes it cannot show.
TEST_F(CommandLineFiles, NamesThatAreNotUtf8OpenByTheirBytes)
{
    const QByteArray folder = QFile::encodeName(m_dir.path()) + '/';
    // Uses POSIX calls because the name must reach the disk byte for byte, which a QString cannot
    // promise for bytes that are not UTF-8. The result has gone through argumentText, so start()
    // gets it as an encoded argument and not as a plain path. O_EXCL turns a name used twice into
    // a failure.
    auto place = [&](const QByteArray& name, const QByteArray& content) {
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << name.toStdString();
        EXPECT_EQ(::write(fd, content.constData(), static_cast<std::size_t>(content.size())), content.size());
        ::close(fd);
        // Held in a variable because the string_view only points into it.
        const QByteArray bytes = folder + name;
        return engine::argumentText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    QFile locked(kAgeData + QStringLiteral("pw-wf2.age"));
    ASSERT_TRUE(locked.open(QIODevice::ReadOnly));
    // 0xE9 would begin a three-byte UTF-8 character, but a space follows, so the window shows one
    // U+FFFD. A hex escape swallows all hex digits after it; a byte followed by a letter from a to
    // f would need a split literal.
    const QString lockedName = place("caf\xE9 report.age", locked.readAll());
    const QString armoredByContent = place("\xFFnotes", "-----BEGIN AGE ENCRYPTED FILE-----\n");

    core::AppController& unlocking = start({lockedName});
    EXPECT_EQ(unlocking.mode(), core::AppMode::unlock);
    // No file on disk has the name with U+FFFD in it, so a chosen file here means that the
    // original bytes were used to open it.
    ASSERT_TRUE(unlocking.lockedFile());
    EXPECT_EQ(unlocking.lockedFile()->name, "caf\uFFFD report.age");
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(QCoro::waitFor(unlocking.unlock(QStringLiteral("pw"))));

    // Recognised by its first line, without the name's help.
    core::AppController& byContent = start({armoredByContent});
    // Only the mode is checked: the file ends after its armor line and holds nothing to unlock.
    EXPECT_EQ(byContent.mode(), core::AppMode::unlock);

    const QString plain = place("na\xEFve.txt", "plain text");
    // Mixes an encoded argument with an ordinary path, and both must end up in the same list.
    core::AppController& locking = start({plain, write(QStringLiteral("utf8.txt"), "x")});
    EXPECT_EQ(locking.mode(), core::AppMode::lock);
    EXPECT_EQ(names(locking), (std::vector<std::string>{"na\uFFFDve.txt", "utf8.txt"}));
    EXPECT_EQ(message(), QString());
}

TEST_F(CommandLineFiles, BadArgumentsStartNormallyWithTheMessageAndChooseNothing)
{
    const QString notes = write(QStringLiteral("notes.txt"), "some notes\n");
    QDir(m_dir.path()).mkdir(QStringLiteral("folder"));
    QDir(m_dir.path()).mkdir(QStringLiteral("folder.age"));
    // A socket exists but cannot be opened for reading, even by root.
    QLocalServer socket;
    // The socket file exists while this object listens, so it must outlive the loop over the
    // cases.
    ASSERT_TRUE(socket.listen(path(QStringLiteral("socket"))));

    struct Case {
        const char* what;
        QStringList arguments;
        core::AppMode mode;
        QString shown;
    };
    // The mode follows the name even when nothing can be opened: a single gone.age or folder.age
    // gives Unlock, the other cases give Lock.
    std::vector<Case> cases{
        {"missing file", {path(QStringLiteral("gone.txt"))}, core::AppMode::lock, unreadable("gone.txt")},
        {"missing age file", {path(QStringLiteral("gone.age"))}, core::AppMode::unlock, unreadable("gone.age")},
        {"folder", {path(QStringLiteral("folder"))}, core::AppMode::lock, unreadable("folder")},
        {"folder named like an age file",
         {path(QStringLiteral("folder.age"))},
         core::AppMode::unlock,
         unreadable("folder.age")},
        {"an option this program does not have",
         {QStringLiteral("--verbose")},
         core::AppMode::lock,
         unreadable("--verbose")},
        {"empty argument", {QString()}, core::AppMode::lock, unreadable("")},
        {"socket", {path(QStringLiteral("socket"))}, core::AppMode::lock, unreadable("socket")},
        {"one bad among good", {notes, path(QStringLiteral("gone.txt"))}, core::AppMode::lock, unreadable("gone.txt")},
        {"unreadable among good", {notes, path(QStringLiteral("socket"))}, core::AppMode::lock, unreadable("socket")},
    };
    if (::geteuid() != 0) {
        // Root reads past permission bits; everybody else is refused.
        const QString secret = write(QStringLiteral("secret.txt"), "no access\n");
        // An empty set clears the owner's bits too. This has to come after the write, which needs
        // them.
        QFile::setPermissions(secret, QFileDevice::Permissions());
        cases.push_back({"no permission", {notes, secret}, core::AppMode::lock, unreadable("secret.txt")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::AppController& controller = start(c.arguments);
        // Without a window message() would be empty, and the comparison below would hide the real
        // cause.
        ASSERT_TRUE(m_host.root);
        EXPECT_EQ(controller.mode(), c.mode);
        // One refused argument drops the good ones as well: {notes, gone.txt} leaves no file
        // chosen.
        EXPECT_TRUE(controller.files().empty());
        EXPECT_FALSE(controller.lockedFile());
        EXPECT_FALSE(controller.busy());
        EXPECT_EQ(message(), c.shown);
    }
}

TEST_F(CommandLineFiles, ThePickersLimitsApplyWithTheirMessages)
{
    // Sizes are reported by sparse files; nothing of that size is read.
    const QString big = sparse(QStringLiteral("movie.mkv"), core::LOCK_LIMIT_BYTES + 1);
    // The file holds only zeros, so its suffix alone leads it to Unlock and to that side's limit
    // and sentence.
    const QString bigLocked = sparse(QStringLiteral("huge.age"), core::LOCKED_FILE_LIMIT_BYTES + 1);
    QStringList many;
    // Runs up to and including the limit to get one file too many: with the 500 named in the
    // message, f0.txt to f500.txt make 501.
    for (int i = 0; i <= core::MAX_FILES_PER_CHOICE; ++i)
        many << write(QStringLiteral("f%1.txt").arg(i), "x");

    struct Case {
        const char* what;
        QStringList arguments;
        core::AppMode mode;
        QString shown;
    };
    for (const Case& c : std::vector<Case>{
             {"one file too large", {big}, core::AppMode::lock, QStringLiteral("movie.mkv is larger than 700 MB.")},
             {"locked file too large",
              {bigLocked},
              core::AppMode::unlock,
              QStringLiteral("The file is larger than 700 MB.")},
             {"too many files", many, core::AppMode::lock, QStringLiteral("Choose up to 500 files at a time.")}}) {
        SCOPED_TRACE(c.what);
        core::AppController& controller = start(c.arguments);
        EXPECT_EQ(controller.mode(), c.mode);
        // Too many files are refused as a whole; the first 500 are not kept.
        EXPECT_TRUE(controller.files().empty());
        EXPECT_FALSE(controller.lockedFile());
        EXPECT_EQ(message(), c.shown);
    }
}

TEST_F(CommandLineFiles, TheUnreadableMessageIsTranslated)
{
    // Replaces the "en" from SetUp and must come before start(), which reads the stored language.
    m_host.storage.stored = QStringLiteral("de");
    start({path(QStringLiteral("gone.txt"))});
    EXPECT_EQ(message(),
              QStringLiteral("„gone.txt“ konnte nicht geöffnet werden. Prüfen Sie, ob die Datei existiert "
                             "und ob Sie sie lesen dürfen."));
}

TEST(AgeFileRecognition, ByNameOrFirstBytesOnly)
{
    QTemporaryDir dir;
    // Returns the path after the write; the file is closed, and so complete, when looksLikeAgeFile
    // opens it.
    auto file = [&](const char* name, const QByteArray& bytes) {
        QFile out(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    };
    // An empty file counts by its suffix alone.
    EXPECT_TRUE(core::looksLikeAgeFile(file("a.age", "")));
    EXPECT_TRUE(core::looksLikeAgeFile(file("b", "age-encryption.org/v1\n-> scrypt")));
    EXPECT_TRUE(core::looksLikeAgeFile(file("c", "-----BEGIN AGE ENCRYPTED FILE-----\n")));
    // The header counts only at the very beginning of the file.
    EXPECT_FALSE(core::looksLikeAgeFile(file("d.txt", "hello age-encryption.org/v1")));
    // One character short of the header, so a partial match is not enough.
    EXPECT_FALSE(core::looksLikeAgeFile(file("e", "age-encryption.org/v")));
    EXPECT_FALSE(core::looksLikeAgeFile(file("f.agee", "")));
    // A path that cannot be read as a file, missing or a folder, gives false and no error.
    EXPECT_FALSE(core::looksLikeAgeFile(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(core::looksLikeAgeFile(dir.path()));
}

}  // namespace
}  // namespace ferro
