// The whole road a person takes: the sample, a generated password, lock and
// save, then Unlock with a wrong and the right password, and save again.
#include "ScreenTestSupport.h"

#include "ui/LockScreen.h"
#include "ui/UnlockScreen.h"

#include <QProgressBar>
#include <QTemporaryDir>

namespace ferro::testing {
namespace {

// Takes one controller through locking and unlocking, with the file saved on disk as the link
// between the halves. The lock screen generates a password and writes saved.age; its bytes are
// read back and offered to the unlock screen, first with a wrong password and then with the right
// one. Dialog answers are queued in access just before the click that needs them. At the end the
// unlocked file has to equal the sample byte for byte.
TEST(LockUnlockRoundTrip, SampleLockedSavedUnlockedAndSavedAgain)
{
    QTemporaryDir dir;
    auto& access = installScriptedFileAccess();
    core::AppController controller;
    controller.loadSample();

    // These two outlive the block below, which destroys the lock screen before the unlock screen
    // is built on the same controller.
    QString password;
    QByteArray locked;
    {
        Hosted<ui::LockScreen> lock(controller);
        EXPECT_TRUE(lock.shown("sampleNotice"));
        // The sample already counts as a file; only the password is missing.
        EXPECT_FALSE(lock.button("lockButton")->isEnabled());

        lock.button("generateButton")->click();
        password = lock.field("passwordField")->text();
        EXPECT_EQ(password.size(), 23);
        EXPECT_EQ(lock.field("confirmField")->text(), password);
        // A generated password is shown in clear text, as nobody has typed or seen it before.
        EXPECT_EQ(lock.field("passwordField")->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(lock.part<QLabel>("strengthLabel")->text(), QStringLiteral("Very strong"));
        EXPECT_TRUE(lock.shown("copyButton"));
        EXPECT_FALSE(lock.shown("sampleNotice"));

        access.savePaths.push_back(dir.filePath(QStringLiteral("saved.age")));
        lock.button("lockButton")->click();
        // Busy until the job is done: the choosing and lock buttons wait.
        EXPECT_TRUE(controller.busy());
        EXPECT_FALSE(lock.button("lockButton")->isEnabled());
        EXPECT_FALSE(lock.button("chooseFilesButton")->isEnabled());
        EXPECT_TRUE(lock.shown("busyBar"));
        EXPECT_TRUE(lock.shown("busyLabel"));

        // The message comes with the finished save, so waiting for it covers both the locking and
        // the writing.
        ASSERT_TRUE(waitUntil([&] { return !lock.message().isEmpty(); }));
        EXPECT_EQ(lock.message(), QStringLiteral("Locked file saved."));
        // The suggestion comes from the sample's name plus ".age", whatever path the scripted
        // dialog answers with.
        EXPECT_EQ(access.suggestedNames, QStringList{QStringLiteral("bank-details.txt.age")});
        EXPECT_EQ(lock.noticeText("resultNotice"),
                  QStringLiteral("Checked: \"bank-details.txt.age\" opens with your password and matches the "
                                 "original (1 file, 0.1 KB)."));
        EXPECT_FALSE(lock.shown("busyBar"));
        EXPECT_TRUE(lock.button("lockButton")->isEnabled());
        locked = readFile(dir.filePath(QStringLiteral("saved.age")));
        ASSERT_FALSE(locked.isEmpty());
    }

    controller.selectMode(core::AppMode::unlock);
    Hosted<ui::UnlockScreen> unlock(controller);
    EXPECT_FALSE(unlock.button("unlockButton")->isEnabled());
    // An empty list goes in first and is filled in place, because the file pointers are move-only
    // and can't be copied out of a braced list.
    access.opens.push_back({});
    access.opens.front().push_back(memoryFile("bank-details.txt.age", toBytes(locked)));
    unlock.button("chooseLockedFileButton")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.lockedFile().has_value(); }));
    EXPECT_EQ(unlock.part<QLabel>("lockedFileLine")->text(), QStringLiteral("bank-details.txt.age · 0.3 KB"));

    QLineEdit* field = unlock.field("unlockPasswordField");
    QTest::keyClicks(field, QStringLiteral("not the password"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !controller.busy(); }));
    EXPECT_EQ(unlock.noticeText("errorNotice"), QStringLiteral("Wrong password."));
    // A wrong password costs neither the chosen file nor the typed text, so a person can correct
    // it and try again.
    EXPECT_TRUE(controller.lockedFile().has_value());
    EXPECT_TRUE(unlock.button("unlockButton")->isEnabled());
    EXPECT_EQ(field->text(), QStringLiteral("not the password"));

    field->clear();
    QTest::keyClicks(field, password);
    // Queued only for this attempt, since the failed one had nothing to save.
    access.savePaths.push_back(dir.filePath(QStringLiteral("bank-details.txt")));
    unlock.button("unlockButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !unlock.message().isEmpty(); }));
    EXPECT_EQ(unlock.message(), QStringLiteral("Unlocked file saved."));
    // last(), because the list still holds the name suggested when locking.
    EXPECT_EQ(access.suggestedNames.last(), QStringLiteral("bank-details.txt"));
    const core::ChosenFile sample = core::AppController::sampleFile();
    const QByteArray unlocked = readFile(dir.filePath(QStringLiteral("bank-details.txt")));
    // 78 / 1024 is about 0.08, which the notices round to "0.1 KB".
    EXPECT_EQ(unlocked.size(), 78);
    EXPECT_EQ(toBytes(unlocked), *sample.bytes);
    EXPECT_FALSE(unlock.shown("errorNotice"));
    EXPECT_EQ(unlock.noticeText("resultNotice"),
              QStringLiteral("Unlocked \"bank-details.txt\" (0.1 KB). Every part of the file was checked: nothing "
                             "was changed since it was locked."));
    EXPECT_FALSE(unlock.shown("zipHeading"));
}

}  // namespace
}  // namespace ferro::testing
