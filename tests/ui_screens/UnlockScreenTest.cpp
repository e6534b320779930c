// The Unlock screen: the chosen file line, when unlocking may start, the
// error of an unreadable file, the names inside a ZIP, and the password that
// outlives refreshes and retranslations.
#include "ScreenTestSupport.h"

#include "core/LockPlaintext.h"
#include "ui/UnlockScreen.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace ferro::testing {
namespace {

// Drives a hosted unlock screen from choosing a locked file through the password to saving or
// extracting, and checks the notices, the controller and the folders on disk. Locked files are
// built in memory by lowCostAgeFile and handed over by the scripted dialog. Open, save and folder
// answers sit in separate queues and must be filled before the click that uses them; an empty
// queue stands for a cancelled dialog. Jobs end later, so the tests wait on the controller's state
// before they check.
class UnlockScreenTest : public ::testing::Test {
protected:
    // Installed before any screen exists, so the first dialog a test opens is already scripted.
    void SetUp() override { access = &installScriptedFileAccess(); }

    // Offers exactly one file. Name and bytes are taken by value and moved on, so callers can pass
    // temporaries. Choosing again on the same screen replaces the earlier file.
    void choose(Hosted<ui::UnlockScreen>& unlock, std::string name, core::Bytes bytes)
    {
        core::PickedFiles picked;
        picked.push_back(memoryFile(std::move(name), std::move(bytes)));
        access->opens.push_back(std::move(picked));
        unlock.button("chooseLockedFileButton")->click();
        // Lets work posted by the click run, so callers can go straight on to the password field.
        QCoreApplication::processEvents();
    }

    core::AppController controller;
    // Not owned, and null until SetUp has run.
    ScriptedFileAccess* access = nullptr;
};

// The names run from name-1.txt up to the given number, in order and with empty content, so a test
// knows which name belongs on which line.
core::Bytes zipOf(int entries)
{
    std::vector<core::ChosenFile> files;
    for (int i = 1; i <= entries; ++i)
        files.push_back(chosen("name-" + std::to_string(i) + ".txt", ""));
    return core::buildLockPlaintext(files);
}

// 30 entries fill the list exactly and need no extra line; 31 is the first number that does, with
// 31 - 30 = 1 left over.
TEST_F(UnlockScreenTest, ListsThirtyNamesInsideAZipAndCountsTheRest)
{
    struct Case {
        int entries;
        QString moreLine;  // empty: no such line
    } cases[] = {{30, {}}, {31, QStringLiteral("  …and 1 more")}, {1000, QStringLiteral("  …and 470 more")}};
    Hosted<ui::UnlockScreen> unlock(controller);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        choose(unlock, "bundle.zip.age", lowCostAgeFile(zipOf(c.entries), "pw"));
        QLineEdit* field = unlock.field("unlockPasswordField");
        // The password from the previous case is still in the field; without clearing it the keys
        // would make "pwpw".
        field->clear();
        QTest::keyClicks(field, QStringLiteral("pw"));
        access->savePaths.clear();  // cancel the save: the result stays
        unlock.button("unlockButton")->click();
        ASSERT_TRUE(waitUntil([&] { return controller.unlockResult().has_value(); }));

        // The result is named after the locked file without its ".age".
        EXPECT_TRUE(unlock.noticeText("resultNotice").startsWith(QStringLiteral("Unlocked \"bundle.zip\" (")));
        EXPECT_TRUE(unlock.shown("zipHeading"));
        // All names share one label, one per line, so the lines are counted by splitting its text.
        const QStringList lines = unlock.part<QLabel>("zipNames")->text().split(QLatin1Char('\n'));
        // Ends the test on a wrong count, because front() and back() need at least one line.
        ASSERT_EQ(lines.size(), 30);
        EXPECT_EQ(lines.front(), QStringLiteral("  name-1.txt"));
        EXPECT_EQ(lines.back(), QStringLiteral("  name-30.txt"));
        EXPECT_EQ(unlock.shown("moreNamesLine"), !c.moreLine.isEmpty());
        if (!c.moreLine.isEmpty()) {
            EXPECT_EQ(unlock.part<QLabel>("moreNamesLine")->text(), c.moreLine);
        }
    }
}

TEST_F(UnlockScreenTest, ExtractsIntoANewFolderCancelsAndCleansUpAfterAFailure)
{
    QTemporaryDir dir;
    Hosted<ui::UnlockScreen> unlock(controller);
    // Brings the screen to an unlocked ZIP that was not saved, the state from which extraction
    // starts. A failed ASSERT_TRUE in here leaves only the lambda, not the test.
    const auto unlockZip = [&](const core::Bytes& zip) {
        choose(unlock, "photos.zip.age", lowCostAgeFile(zip, "pw"));
        QLineEdit* field = unlock.field("unlockPasswordField");
        field->clear();
        QTest::keyClicks(field, QStringLiteral("pw"));
        access->savePaths.clear();  // the ZIP itself is not saved
        unlock.button("unlockButton")->click();
        ASSERT_TRUE(waitUntil([&] { return controller.unlockResult().has_value() && !controller.busy(); }));
    };
    // Hidden entries are listed too, so a leftover working folder with a leading dot would be
    // noticed.
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };

    // Done: the files in "photos", the count, and the folder button focused.
    unlockZip(core::buildLockPlaintext({chosen("a.txt", "alpha"), chosen("b.txt", "beta")}));
    EXPECT_TRUE(unlock.shown("extractButton"));
    EXPECT_FALSE(unlock.shown("extractedNotice"));
    // The folder chosen is the parent: the files go into a new "photos" folder inside it, named
    // after the ZIP.
    access->folders.push_back(dir.path());
    unlock.button("extractButton")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.extracted().has_value(); }));
    EXPECT_EQ(unlock.noticeText("extractedNotice"), QStringLiteral("2 files extracted."));
    EXPECT_TRUE(unlock.shown("openFolderButton"));
    QFile a(dir.filePath(QStringLiteral("photos/a.txt")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("alpha"));

    // A cancelled folder dialog changes nothing; a second extraction is numbered.
    unlock.button("extractButton")->click();
    // No folder is queued this time, which the scripted dialog treats as a cancel.
    QCoreApplication::processEvents();
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("photos")});
    access->folders.push_back(dir.path());
    unlock.button("extractButton")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.extracted().has_value() && !controller.busy(); }));
    // The second run gets a folder of its own and does not mix its files into the first.
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("photos"), QStringLiteral("photos (2)")}));

    // Cancel while it runs: nothing of it stays, and the screen says so.
    QObject::connect(&controller, &core::AppController::changed, unlock.window.get(), [&] {
        // Clicks cancel from within the change signal, which catches the extraction while it
        // exists; a click after the wait could come too late. The window is the context object, so
        // the connection ends with it.
        if (controller.extraction())
            unlock.button("cancelExtractButton")->click();
    });
    access->folders.push_back(dir.path());
    unlock.button("extractButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !controller.busy(); }));
    // A missing notice turns into an empty string and fails the comparison, where reading an empty
    // optional directly would be undefined.
    EXPECT_EQ(controller.notice().value_or(QString()), QStringLiteral("Extraction cancelled; nothing was kept."));
    EXPECT_FALSE(controller.extracted());
    // Still "photos" and "photos (2)": the cancelled third run has left no folder behind.
    EXPECT_EQ(entries(dir.path()).size(), 2);

    // A name that climbs out: the error names it and nothing is written.
    QTemporaryDir other;
    unlockZip(core::buildLockPlaintext({chosen("ok.txt", "x")}));
    core::Bytes hostile = core::buildLockPlaintext({chosen("ab.txt", "x")});
    // A ZIP stores each name twice, in the local header and in the central directory. Both names
    // are 6 bytes long, so the length fields and offsets stay right, and the checksum covers only
    // the content. The bound i + 6 keeps the comparison inside the buffer.
    for (std::size_t i = 0; i + 6 <= hostile.size(); ++i) {  // "ab.txt" -> "../x.t" in both headers
        if (std::equal(hostile.begin() + i, hostile.begin() + i + 6, "ab.txt"))
            std::copy_n("../x.t", 6, hostile.begin() + i);
    }
    unlockZip(hostile);
    access->folders.push_back(other.path());
    unlock.button("extractButton")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.error().has_value(); }));
    EXPECT_EQ(unlock.noticeText("errorNotice"), QStringLiteral("../x.t: the name would write outside the folder."));
    // Also covers a write that climbed only out of the new folder, since "photos/../x.t" would end
    // up here.
    EXPECT_TRUE(entries(other.path()).isEmpty());
    // Looks one level higher as well, where the name would lead if it were joined to the chosen
    // folder directly.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(other.path()).dir().filePath(QStringLiteral("x.t"))));
}

TEST_F(UnlockScreenTest, AFailedSaveIsShownAndKeepsTheResult)
{
    QTemporaryDir dir;
    Hosted<ui::UnlockScreen> unlock(controller);
    choose(unlock, "notes.txt.age", lowCostAgeFile("notes", "pw"));
    QTest::keyClicks(unlock.field("unlockPasswordField"), QStringLiteral("pw"));
    access->savePaths.push_back(dir.filePath(QStringLiteral("gone/notes.txt")));  // a folder that is not there
    unlock.button("unlockButton")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.error().has_value(); }));

    EXPECT_EQ(unlock.noticeText("errorNotice"),
              QStringLiteral("The file could not be saved. Check that the folder exists, that you may write to it "
                             "and that the disk has room, then try again."));
    // The unlocked content is still held after the failed write, so saving can be tried again
    // without unlocking anew.
    EXPECT_TRUE(controller.unlockResult());
    EXPECT_TRUE(unlock.shown("resultNotice"));
    EXPECT_NE(unlock.message(), QStringLiteral("Unlocked file saved."));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone/notes.txt"))));
}

TEST_F(UnlockScreenTest, AfterAWrongPasswordTypingReplacesIt)
{
    Hosted<ui::UnlockScreen> unlock(controller);
    QApplication::setActiveWindow(unlock.window.get());
    // Without an active window focusWidget() would not report the field, and the focus checks
    // below would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(unlock.window.get()));
    choose(unlock, "notes.txt.age", lowCostAgeFile("notes", "pw"));
    QLineEdit* field = unlock.field("unlockPasswordField");
    // From the field with Enter, and with the button pressed.
    bool started = false;
    // Remembers that the job has been busy at least once. Waiting only for "not busy" could
    // succeed before the job had even begun.
    QObject::connect(&controller, &core::AppController::changed, [&] { started = started || controller.busy(); });
    for (bool byButton : {false, true}) {
        // In the second pass this also removes the "pw" left by the first.
        retype(field, QStringLiteral("wrong-guess"));
        // Cleared in each pass, so the first job can't count as the start of the second.
        started = false;
        if (byButton)
            unlock.button("unlockButton")->click();
        else
            QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return started && !controller.busy(); }));
        EXPECT_EQ(unlock.noticeText("errorNotice"), QStringLiteral("Wrong password."));
        EXPECT_EQ(QApplication::focusWidget(), field) << byButton;
        EXPECT_EQ(field->selectedText(), QStringLiteral("wrong-guess")) << byButton;
        // Sent to whichever widget has the focus, as real typing would be. The guess is selected,
        // so "p" replaces all of it and "w" follows.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
        EXPECT_EQ(field->text(), QStringLiteral("pw")) << byButton;
    }
}

TEST_F(UnlockScreenTest, UnlockStartsOnlyWithAFileAndAPassword)
{
    Hosted<ui::UnlockScreen> unlock(controller);
    EXPECT_EQ(unlock.part<QLabel>("lockedFileLine")->text(),
              QStringLiteral("A .age file made by this app, by any orvane version, or by the age tool."));
    EXPECT_FALSE(unlock.button("unlockButton")->isEnabled());

    // Not an age file: the error, and no file stays chosen.
    choose(unlock, "holiday.jpg", bytesOf("\xFF\xD8\xFF\xE0 not age"));
    EXPECT_EQ(unlock.noticeText("errorNotice"), QStringLiteral("This is not a file locked by this app or by age."));
    EXPECT_FALSE(unlock.button("unlockButton")->isEnabled());

    choose(unlock, "notes.txt.age", lowCostAgeFile("notes", "pw"));
    // A valid choice also clears the error left by the refused file.
    EXPECT_FALSE(unlock.shown("errorNotice"));
    // The button follows the file alone and is enabled while the password is still empty; an empty
    // password is turned away when unlocking is tried.
    EXPECT_TRUE(unlock.button("unlockButton")->isEnabled());
    EXPECT_TRUE(unlock.part<QLabel>("lockedFileLine")->text().startsWith(QStringLiteral("notes.txt.age · ")));

    // An empty password: the button and Enter start nothing.
    int notifications = 0;
    // Connected after the choosing, so only changes caused by the click and by Enter are counted.
    QObject::connect(&controller, &core::AppController::changed, [&] { ++notifications; });
    unlock.button("unlockButton")->click();
    QTest::keyClick(unlock.field("unlockPasswordField"), Qt::Key_Return);
    // Gives a job started by mistake time to report itself before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(notifications, 0);
    // No save dialog was asked for a name either.
    EXPECT_TRUE(access->suggestedNames.isEmpty());
}

TEST_F(UnlockScreenTest, TakesWhatLockingSevenHundredMegabytesProducesAndRefusesMore)
{
    // A 700 MB file locked here: 150-byte header, 16-byte nonce, a 16-byte
    // tag for each of its 11,200 chunks. The size is what the dialog reports.
    constexpr std::int64_t kLockedSevenHundred = 734003200LL + 150 + 16 + 11200 * 16;
    Hosted<ui::UnlockScreen> unlock(controller);
    auto pick = [&](std::string name, std::int64_t reportedSize) {
        core::PickedFiles picked;
        // The content is a tiny real age file, while the reported size is whatever the test asks
        // for, so no 700 MB have to be held in memory.
        picked.push_back(std::make_unique<MemoryFile>(std::move(name), lowCostAgeFile("x", "pw"), reportedSize));
        access->opens.push_back(std::move(picked));
        unlock.button("chooseLockedFileButton")->click();
        QCoreApplication::processEvents();
    };

    // The overhead is 150 + 16 + 179,200 = 179,366 bytes on top of the 734,003,200 of content, so
    // the limit for locked files has to lie above the plain 700 MB.
    pick("big.bin.age", kLockedSevenHundred);
    ASSERT_TRUE(controller.lockedFile());
    EXPECT_EQ(controller.lockedFile()->name, "big.bin.age");
    EXPECT_TRUE(unlock.message().isEmpty());

    // One byte over the limit for locked files is enough to be refused.
    pick("bigger.age", core::LOCKED_FILE_LIMIT_BYTES + 1);
    ASSERT_TRUE(waitUntil([&] { return !unlock.message().isEmpty(); }));
    EXPECT_EQ(unlock.message(), QStringLiteral("The file is larger than 700 MB."));
    // The refused pick leaves the earlier choice in place.
    EXPECT_EQ(controller.lockedFile()->name, "big.bin.age");
}

// This field keeps its text through a start-over, unlike the password field of the lock screen,
// which is emptied by one. Only the chosen file goes, and with it the enabled button.
TEST_F(UnlockScreenTest, PasswordSurvivesRefreshesRetranslationAndStartOver)
{
    Hosted<ui::UnlockScreen> unlock(controller);
    choose(unlock, "a.age", lowCostAgeFile("a", "pw"));
    QLineEdit* field = unlock.field("unlockPasswordField");
    QTest::keyClicks(field, QStringLiteral("typed"));
    unlock.screen->retranslate();
    controller.startOver();
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    // Five bullets for the five letters of "typed": the text survives, and so does the masking.
    EXPECT_EQ(field->displayText(), QString(5, QChar(0x2022)));  // "•"
    EXPECT_FALSE(controller.lockedFile());
    EXPECT_FALSE(unlock.button("unlockButton")->isEnabled());
}

TEST_F(UnlockScreenTest, OneDroppedFileIsTakenAsIfChosen)
{
    QTemporaryDir dir;
    const core::Bytes locked = lowCostAgeFile("dropped", "pw");
    QFile file(dir.filePath(QStringLiteral("dropped.age")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(locked.data()), static_cast<qint64>(locked.size()));
    // Closed by hand, because the object stays in scope and the bytes must be on disk before the
    // drop reads them.
    file.close();

    Hosted<ui::UnlockScreen> unlock(controller);
    QMimeData two;
    // The same file twice still makes two URLs, and it is their number that gets the drag refused.
    two.setUrls({QUrl::fromLocalFile(file.fileName()), QUrl::fromLocalFile(file.fileName())});
    QDragEnterEvent enterTwo(QPoint(5, 5), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(unlock.screen, &enterTwo);
    EXPECT_FALSE(enterTwo.isAccepted());

    QMimeData one;
    // With a single URL the same drag is accepted, so the refusal above did not come from the file
    // itself.
    one.setUrls({QUrl::fromLocalFile(file.fileName())});
    QDragEnterEvent enterOne(QPoint(5, 5), Qt::CopyAction, &one, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(unlock.screen, &enterOne);
    EXPECT_TRUE(enterOne.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &one, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(unlock.screen, &drop);
    // The file may arrive after the drop event has returned, so the test waits for it before
    // reading the name.
    ASSERT_TRUE(waitUntil([&] { return controller.lockedFile().has_value(); }));
    EXPECT_EQ(controller.lockedFile()->name, "dropped.age");
}

}  // namespace
}  // namespace ferro::testing
