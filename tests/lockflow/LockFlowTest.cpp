// The lock and unlock operations of AppController and the choosing limits,
// driven without widgets. Unlocks use files at a small work factor; the one
// real lock pays for work factor 18 twice.
#include "LockflowSupport.h"

#include "age/Age.h"
#include "common/UserFacingError.h"
#include "core/AppController.h"
#include "core/Limits.h"
#include "core/LockPlaintext.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <functional>

namespace ferro::core {

struct AppControllerTestAccess {
    static void setBusy(AppController& c, bool busy) { c.m_busy = busy; }
};

}  // namespace ferro::core

namespace ferro::testing {
namespace {

using core::AppController;
using core::LimitError;
using core::LOCK_LIMIT_BYTES;

// Gives the message of a limit refusal, or an empty string when the files were read. Only
// LimitError is caught, so another exception still fails the test that called.
std::string refusalOf(core::PickedFiles picked, std::int64_t perFile, std::int64_t total)
{
    try {
        runTask(core::readFilesForLocking(std::move(picked), perFile, total));
    } catch (const LimitError& refusal) {
        return refusal.message();
    }
    return {};
}

TEST(ChoosingLimits, FilesForLockingAreRefusedWholeWithTheLimitMessage)
{
    constexpr std::int64_t kMB = 1024 * 1024;
    EXPECT_EQ(refusalOf(numberedFiles(501), LOCK_LIMIT_BYTES, LOCK_LIMIT_BYTES), "Choose up to 500 files at a time.");
    EXPECT_EQ(runTask(core::readFilesForLocking(numberedFiles(500), LOCK_LIMIT_BYTES, LOCK_LIMIT_BYTES)).size(), 500u);

    // The size the platform reports decides, before anything is read.
    int reads = 0;
    core::PickedFiles picked;
    // The third argument is the size the file claims, apart from its one byte of content, so the
    // 700 MB edge is tested without 700 MB of memory.
    picked.push_back(std::make_unique<MemoryFile>("exact.bin", bytesOf("x"), LOCK_LIMIT_BYTES));
    picked.push_back(std::make_unique<MemoryFile>("big.bin", bytesOf("y"), LOCK_LIMIT_BYTES + 1));
    for (auto& file : picked)
        static_cast<MemoryFile&>(*file).reads = &reads;
    // exact.bin claims exactly the limit and is read; big.bin claims one byte more and is refused
    // before its own read.
    EXPECT_EQ(refusalOf(std::move(picked), LOCK_LIMIT_BYTES, LOCK_LIMIT_BYTES), "big.bin is larger than 700 MB.");
    EXPECT_EQ(reads, 1);  // exact.bin only

    // An unknown size skips the per-file test; the total counts what was read.
    core::PickedFiles unknown;
    unknown.push_back(std::make_unique<MemoryFile>("a", core::Bytes(kMB, 1), std::nullopt));
    unknown.push_back(std::make_unique<MemoryFile>("b", core::Bytes(kMB + 1, 2), std::nullopt));
    // The per-file limit of 1 byte would refuse both files if it applied. The contents add up to
    // 2,097,153 bytes, one above the total limit of 2,097,152.
    EXPECT_EQ(refusalOf(std::move(unknown), 1, 2 * kMB), "Together the files are larger than 2 MB.");
}

TEST(ChoosingLimits, ReadingStopsAtTheLimitWhateverSizeThePlatformReports)
{
    // A device and a pipe report no useful size; reading them must stop at
    // the limit with the usual message instead of filling memory.
    constexpr std::int64_t kMB = 1024 * 1024;
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A writer whose reader has gone gets an error from write instead of a signal that would end
    // the whole test program. The setting stays for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);  // the writer below outlives the reader's interest

    const struct {
        const char* what;
        QString path;
        std::int64_t written;  // into the pipe; unused for the device
        std::int64_t limit;
        const char* lockRefusal;  // empty: read whole
    } cases[] = {
        {"endless device", QStringLiteral("/dev/zero"), 0, 2 * kMB, "zero is larger than 2 MB."},
        {"pipe above the limit", fifo, 3 * kMB, 2 * kMB, "pipe is larger than 2 MB."},
        {"pipe within the limit", fifo, kMB + 5, 2 * kMB, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread writer;
        if (c.written > 0) {
            // Opening a pipe for writing waits until someone opens it for reading, so the writer
            // needs its own thread while this one reads. The device needs none.
            writer = std::thread([&] {
                const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
                const std::vector<char> block(64 * 1024, 'p');
                for (std::int64_t left = c.written; fd >= 0 && left > 0;) {
                    // write may take less than offered, so left falls by what was really taken.
                    // For the case of 1 MB + 5, full writes make 16 blocks of 65,536 bytes and a
                    // last one of 5.
                    const auto n = ::write(fd, block.data(), std::min<std::int64_t>(left, block.size()));
                    if (n <= 0)
                        break;
                    left -= n;
                }
                // Closing the writing end gives the reader its end of file; without it the read of
                // the pipe within the limit would never finish.
                if (fd >= 0)
                    ::close(fd);
            });
        }
        // The total limit is ten times the per-file limit, so only the per-file test can refuse
        // here.
        const std::string refusal = refusalOf(core::localFiles({c.path}), c.limit, 10 * c.limit);
        EXPECT_EQ(refusal, c.lockRefusal);
        // The thread uses c and fifo by reference, and the next case may open the same pipe, so it
        // must end first. Destroying a thread that is still joinable would also end the program.
        if (writer.joinable())
            writer.join();
    }

    try {
        // Reading a locked file has its own wording, which says "The file" instead of the file's
        // name.
        runTask(core::readLockedFile(*core::localFiles({QStringLiteral("/dev/zero")}).front(), 2 * kMB));
        FAIL() << "no refusal";
    } catch (const LimitError& refusal) {
        EXPECT_EQ(refusal.message(), "The file is larger than 2 MB.");
    }
}

TEST(ChoosingLimits, LockedFileAtTheLimitIsReadAndOneByteMoreIsRefused)
{
    MemoryFile exact("exact.age", bytesOf("age"), LOCK_LIMIT_BYTES);
    EXPECT_EQ(runTask(core::readLockedFile(exact, LOCK_LIMIT_BYTES)).name, "exact.age");

    int reads = 0;
    MemoryFile over("over.age", bytesOf("age"), LOCK_LIMIT_BYTES + 1);
    over.reads = &reads;
    try {
        runTask(core::readLockedFile(over, LOCK_LIMIT_BYTES));
        FAIL() << "no refusal";
    } catch (const LimitError& refusal) {
        EXPECT_EQ(refusal.message(), "The file is larger than 700 MB.");
    }
    // Zero reads show that the claimed size alone was enough to refuse.
    EXPECT_EQ(reads, 0);
}

TEST(Saving, WritesTheConfirmedPathOnlyAndReportsCancelAndFailure)
{
    QTemporaryDir dir;
    // Answers the save dialog from savePaths and records the names offered. An empty savePaths
    // acts as a cancelled dialog.
    auto& access = installScriptedFileAccess();
    const auto bytes = std::make_shared<const core::Bytes>(bytesOf("locked bytes"));

    EXPECT_FALSE(runTask(core::saveWithDialog("a.txt.age", bytes)));  // cancelled
    EXPECT_EQ(access.suggestedNames, QStringList{QStringLiteral("a.txt.age")});

    const QString target = dir.filePath(QStringLiteral("out.age"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the 12 new bytes, so a save that did not truncate would leave a tail for the
    // comparison below to find.
    old.write("an older, longer file that is replaced");
    old.close();
    access.savePaths.push_back(target);
    EXPECT_TRUE(runTask(core::saveWithDialog("a.txt.age", bytes)));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("locked bytes"));

    // The folder does not exist, so the target cannot be created. That is an exception, while
    // false is kept for a cancelled dialog.
    access.savePaths.push_back(dir.filePath(QStringLiteral("missing/folder/out.age")));
    EXPECT_THROW(runTask(core::saveWithDialog("a.txt.age", bytes)), std::runtime_error);
}

TEST(AddFiles, SkipsOnlyTheSameFileAndClearsErrorAndResult)
{
    AppController c;
    // Four go in and three stay: the second repeats name and content, the third differs in
    // content, and A.txt differs by case in its name.
    c.addFiles({chosen("a.txt", "one"), chosen("a.txt", "one"), chosen("a.txt", "four"), chosen("A.txt", "one")});
    ASSERT_EQ(c.files().size(), 3u);
    EXPECT_EQ(c.files()[1].size(), 4u);

    // Same name and size but other content: two different files, both kept
    // and named apart in the archive.
    AppController twins;
    // Both contents are 9 bytes long, so name and size alone could not tell them apart.
    twins.addFiles({chosen("notes.txt", "from home"), chosen("notes.txt", "from work")});
    ASSERT_EQ(twins.files().size(), 2u);
    EXPECT_EQ(core::listZipNames(core::buildLockPlaintext(twins.files())),
              (std::vector<std::string>{"notes.txt", "notes (2).txt"}));

    c.addFiles({chosen("b.txt", "b")});
    c.removeFileAt(0);
    ASSERT_EQ(c.files().size(), 3u);
    EXPECT_EQ(c.files()[0].name, "a.txt");
    EXPECT_EQ(c.files()[0].size(), 4u);
    c.removeFileAt(7);  // nothing there: nothing changes
    EXPECT_EQ(c.files().size(), 3u);
}

core::ChosenFile ageFile(std::string name, core::Bytes bytes)
{
    return core::ChosenFile{std::move(name), std::make_shared<const core::Bytes>(std::move(bytes))};
}

TEST(Naming, ControllerOffersTheNamesOfItsState)
{
    AppController c;
    c.addFiles({chosen("photo.jpg", "jpg")});
    // A single file keeps its own name, so the output name has no effect yet.
    c.setOutputName(QStringLiteral("ignored"));
    EXPECT_EQ(c.lockedFileName(), QStringLiteral("photo.jpg.age"));
    c.addFiles({chosen("b.txt", "b")});
    // With two files the result is an archive and the name counts: outer spaces go, and / and :
    // become underscores.
    c.setOutputName(QStringLiteral("  My/Files:2024  "));
    EXPECT_EQ(c.lockedFileName(), QStringLiteral("My_Files_2024.zip.age"));

    EXPECT_EQ(c.unlockedFileName(), QStringLiteral("file.unlocked"));
    c.setLockedFile(ageFile("Report.pdf.AGE", ageHeaderOnly(10)));
    EXPECT_EQ(c.unlockedFileName(), QStringLiteral("Report.pdf"));
    // Taking .age off would leave an empty name, so .unlocked is added instead.
    c.setLockedFile(ageFile(".age", ageHeaderOnly(10)));
    EXPECT_EQ(c.unlockedFileName(), QStringLiteral(".age.unlocked"));
}

TEST(SetLockedFile, ReadsTheWorkFactorBeforeAnyPassword)
{
    const QString highMessage = QStringLiteral(
        "This file was locked with a very high security setting (2^21) that needs more memory than this device "
        "allows. It can be opened with the age tool on a computer.");
    AppController c;
    int notifications = 0;
    QObject::connect(&c, &AppController::changed, [&] { ++notifications; });

    // Work factor 20 passes and 21 below is refused, which puts the limit between them. No
    // password has been given at this point.
    c.setLockedFile(ageFile("ok.age", ageHeaderOnly(20)));
    EXPECT_TRUE(c.lockedFile());
    EXPECT_FALSE(c.error());

    c.setLockedFile(ageFile("high.age", ageHeaderOnly(21)));
    // The file stays chosen beside its error, unlike the text file below, which is dropped.
    ASSERT_TRUE(c.lockedFile());
    EXPECT_EQ(c.lockedFile()->name, "high.age");
    EXPECT_EQ(c.error(), highMessage);

    // A file that is not age drops the earlier choice too.
    c.setLockedFile(chosen("notes.txt", "just some text, not age"));
    EXPECT_FALSE(c.lockedFile());
    EXPECT_EQ(c.error(), QStringLiteral("This is not a file locked by this app or by age."));
    EXPECT_EQ(notifications, 3);
}

TEST(Unlock, WrongPasswordKeepsTheFileAndTheRightOneGivesThePlaintext)
{
    AppController c;
    c.setLockedFile(ageFile("notes.txt.age", lowCostAgeFile("secret notes", "right password")));

    EXPECT_FALSE(runTask(c.unlock(QString())));  // nothing starts
    EXPECT_FALSE(c.busy());

    EXPECT_FALSE(runTask(c.unlock(QStringLiteral("wrong password"))));
    EXPECT_EQ(c.error(), QStringLiteral("Wrong password."));
    EXPECT_TRUE(c.lockedFile());
    EXPECT_FALSE(c.busy());

    bool busySeen = false;
    // Connected only now, so busySeen can come only from the unlock that follows. It shows that
    // changed is sent while busy is true, not just after it.
    QObject::connect(&c, &AppController::changed, [&] { busySeen = busySeen || c.busy(); });
    const auto result = runTask(c.unlock(QStringLiteral("right password")));
    ASSERT_TRUE(result);
    EXPECT_TRUE(busySeen);
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.error());
    EXPECT_EQ(result->outputName, "notes.txt");
    EXPECT_EQ(*result->bytes, bytesOf("secret notes"));
    EXPECT_TRUE(result->zipNames.empty());
    ASSERT_TRUE(c.unlockResult());

    // A failed unlock keeps the earlier result.
    EXPECT_FALSE(runTask(c.unlock(QStringLiteral("wrong again"))));
    EXPECT_TRUE(c.unlockResult());
}

TEST(Unlock, ListsFileEntriesOfAZipPlaintextOnly)
{
    std::vector<core::ChosenFile> files;
    for (int i = 1; i <= 31; ++i)
        files.push_back(chosen("entry-" + std::to_string(i) + ".txt", "x"));
    const core::Bytes zip = core::buildLockPlaintext(files);
    // 50 4B 03 04 opens a ZIP's local file header. Alone or before junk it looks like a ZIP at
    // first, but there is no directory to list.
    core::Bytes signatureOnly = {0x50, 0x4B, 0x03, 0x04};
    core::Bytes notAZip = signatureOnly;
    notAZip.insert(notAZip.end(), 200, 0x11);

    struct Case {
        const char* what;
        core::Bytes plaintext;
        std::size_t names;
    } cases[] = {
        {"a ZIP of 31 files", zip, 31},
        {"just the 4 signature bytes", signatureOnly, 0},
        {"the signature followed by junk", notAZip, 0},
    };
    for (const auto& [what, plaintext, names] : cases) {
        SCOPED_TRACE(what);
        AppController c;
        c.setLockedFile(ageFile("x.zip.age", lowCostAgeFile(plaintext, "pw")));
        const auto result = runTask(c.unlock(QStringLiteral("pw")));
        ASSERT_TRUE(result);
        // The plaintext is handed over unchanged even when no names can be listed; a failed
        // listing must not fail the unlock.
        EXPECT_EQ(*result->bytes, plaintext);
        EXPECT_EQ(result->zipNames.size(), names);
    }
}

TEST(Lock, LocksTheCheckedInputsAndNamesTheResultAtItsEnd)
{
    AppController c;
    c.addFiles({chosen("a.txt", "alpha"), chosen("a.txt", "alphabet")});
    // The two fields match here and below, so the seven characters are what keeps canLock false.
    c.setPasswords(QStringLiteral("1234567"), QStringLiteral("1234567"));
    EXPECT_FALSE(c.canLock());
    c.setPasswords(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
    ASSERT_TRUE(c.canLock());

    // The coroutine runs to its first suspension before lock returns, so busy already holds on the
    // next line and a second lock is blocked.
    auto running = c.lock();
    EXPECT_TRUE(c.busy());
    EXPECT_FALSE(c.canLock());
    c.setOutputName(QStringLiteral("bundle"));  // the name is no input of the lock
    const auto result = runTask(std::move(running));

    ASSERT_TRUE(result);
    EXPECT_FALSE(c.busy());
    // The name set during the run is the one used, so it is read when the lock ends.
    EXPECT_EQ(result->outputName, "bundle.zip.age");
    EXPECT_EQ(result->fileCount, 2);
    EXPECT_EQ(result->totalSize, 5 + 8);
    ASSERT_TRUE(c.lockResult());

    const core::Bytes plaintext = age::ageDecrypt(*result->bytes, "correct horse", 18);
    EXPECT_EQ(core::listZipNames(plaintext), (std::vector<std::string>{"a.txt", "a (2).txt"}));
}

TEST(Lock, AnInputChangedWhileItRunsStoresAndOffersNothing)
{
    // Each edit would otherwise leave a result that opens with a password no
    // longer shown, or describes files no longer chosen.
    const struct {
        const char* what;
        std::function<void(AppController&)> edit;
    } cases[] = {
        {"password typed",
         [](AppController& c) { c.setPasswords(QStringLiteral("correct horsE"), QStringLiteral("correct horse")); }},
        {"generated password",
         [](AppController& c) { c.setPasswords(QStringLiteral("generated-1234"), QStringLiteral("generated-1234")); }},
        {"file added", [](AppController& c) { c.addFiles({chosen("late.txt", "late")}); }},
        {"file removed", [](AppController& c) { c.removeFileAt(0); }},
        {"start over", [](AppController& c) { c.startOver(); }},
        {"sample loaded", [](AppController& c) { c.loadSample(); }},
    };
    for (const auto& [what, edit] : cases) {
        SCOPED_TRACE(what);
        AppController c;
        c.addFiles({chosen("a.txt", "alpha"), chosen("b.txt", "beta")});
        c.setPasswords(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
        auto running = c.lock();
        ASSERT_TRUE(c.busy());
        // The lock has started but not finished, as runTask has not driven it yet, so the edit
        // falls in the middle of the run.
        edit(c);
        EXPECT_FALSE(runTask(std::move(running)));
        EXPECT_FALSE(c.busy());
        EXPECT_FALSE(c.lockResult());
        // Dropping an outdated result is no failure, so no error is shown.
        EXPECT_FALSE(c.error());
    }
}

TEST(Unlock, ADifferentFileChosenWhileItRunsStoresNothing)
{
    const struct {
        const char* what;
        std::function<void(AppController&)> edit;
    } cases[] = {
        {"another file chosen", [](AppController& c) { c.setLockedFile(ageFile("b.age", ageHeaderOnly(10))); }},
        {"start over", [](AppController& c) { c.startOver(); }},
        {"sample loaded", [](AppController& c) { c.loadSample(); }},
    };
    for (const auto& [what, edit] : cases) {
        SCOPED_TRACE(what);
        AppController c;
        // The password is right and the file would open, so an empty result can only come from the
        // edit.
        c.setLockedFile(ageFile("a.txt.age", lowCostAgeFile("the text of a", "pw")));
        auto running = c.unlock(QStringLiteral("pw"));
        ASSERT_TRUE(c.busy());
        edit(c);
        EXPECT_FALSE(runTask(std::move(running)));
        EXPECT_FALSE(c.busy());
        // A stored result would show the text of a.txt.age after the user has moved on to another
        // file.
        EXPECT_FALSE(c.unlockResult());
    }
}

}  // namespace
}  // namespace ferro::testing
