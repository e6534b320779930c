// AppController's state rules: what each operation clears, keeps and
// notifies, without screens or background work.
#include "core/AppController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ferro::core {

// Writes the controller's fields directly, so a test can start from a finished or running
// operation without doing the work behind it. These writes emit no changed signal and apply none
// of the controller's clearing rules.
struct AppControllerTestAccess {
    // Sets both results, the locked file and an error together, so a test can see which of them an
    // operation clears. Files, passwords, notice, output name and the busy flag keep whatever the
    // test gave them.
    static void setUnlockState(AppController& c)
    {
        c.m_mode = AppMode::unlock;
        c.m_lockedFile = ChosenFile{"report.pdf.age", std::make_shared<const Bytes>(200, 1)};
        c.m_unlockResult = UnlockResult{"report.pdf", std::make_shared<const Bytes>(10, 2), {}};
        c.m_lockResult = LockResult{"a.txt.age", std::make_shared<const Bytes>(5, 3), 5, 1};
        c.m_error = QStringLiteral("Wrong password.");
    }
    static void setBusy(AppController& c, bool busy) { c.m_busy = busy; }
    static void setError(AppController& c, const QString& e) { c.m_error = e; }
    static void addFile(AppController& c, std::string name, std::size_t size)
    {
        // Appends to the list, so repeated calls build up several files. The content is size zero
        // bytes, and only its length matters to the tests.
        c.m_files.push_back(ChosenFile{std::move(name), std::make_shared<const Bytes>(size, 0)});
    }
};

namespace {

using Access = AppControllerTestAccess;

// No password typed, no locked file, no result and no error.
void expectNothingPending(const AppController& c)
{
    // Mode, files, notice and busy are left to the callers because they differ: loadSample ends
    // with a file and a notice, startOver with neither.
    EXPECT_FALSE(c.lockedFile());
    EXPECT_TRUE(c.password().isEmpty());
    EXPECT_TRUE(c.confirmPassword().isEmpty());
    EXPECT_FALSE(c.lockResult());
    EXPECT_FALSE(c.unlockResult());
    EXPECT_FALSE(c.error());
}

TEST(AppController, FreshStartHoldsTheInitialValues)
{
    AppController c;
    EXPECT_EQ(c.mode(), AppMode::lock);
    EXPECT_TRUE(c.files().empty());
    EXPECT_FALSE(c.lockedFile());
    EXPECT_TRUE(c.password().isEmpty());
    EXPECT_TRUE(c.confirmPassword().isEmpty());
    EXPECT_EQ(c.outputName(), QStringLiteral("locked-files"));
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.error());
    EXPECT_FALSE(c.notice());
    EXPECT_FALSE(c.lockResult());
    EXPECT_FALSE(c.unlockResult());
    EXPECT_EQ(c.totalSize(), 0);
    // Two empty passwords count as matching, so a true result does not mean that one was typed.
    EXPECT_TRUE(c.passwordsMatch());
}

TEST(AppController, LoadSampleFromUnlockModeLeavesOnlyTheSample)
{
    AppController c;
    Access::setUnlockState(c);
    c.setPasswords(QStringLiteral("secret-one"), QStringLiteral("secret-two"));
    QSignalSpy spy(&c, &AppController::changed);

    c.loadSample();

    // Only a lower bound: loadSample may notify more than once, while selectMode, startOver and
    // setPasswords are held to exactly one signal per call.
    EXPECT_GE(spy.count(), 1);
    EXPECT_EQ(c.mode(), AppMode::lock);
    ASSERT_EQ(c.files().size(), 1u);
    EXPECT_EQ(c.files()[0].name, "bank-details.txt");
    const Bytes& bytes = *c.files()[0].bytes;
    const std::string text(bytes.begin(), bytes.end());
    // The parts add up to 78: 24 bytes for the account line, 6 for "IBAN: ", 24 for the closing
    // text with its two newlines, which leaves 24 for the number itself.
    EXPECT_EQ(bytes.size(), 78u);
    EXPECT_TRUE(text.starts_with("Account: 0123 4567 8901\nIBAN: "));
    EXPECT_TRUE(text.ends_with("\nThis is a sample file.\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(c.totalSize(), 78);
    expectNothingPending(c);
    EXPECT_EQ(c.notice(), QStringLiteral("Sample file added. Choose a password and lock it."));

    c.loadSample();  // a second load replaces the sample instead of adding another
    EXPECT_EQ(c.files().size(), 1u);
}

TEST(AppController, SelectModeClearsMessagesAndKeepsInputsAndResults)
{
    AppController c;
    Access::setUnlockState(c);
    c.loadSample();
    // loadSample went back to lock mode and cleared what was seeded, so seeding again is what puts
    // an error and a notice side by side.
    Access::setUnlockState(c);  // results back, notice from the sample still set
    QSignalSpy spy(&c, &AppController::changed);

    c.selectMode(AppMode::unlock);  // the mode already shown
    // Choosing the current mode is not a no-op: returning early when nothing changes would leave
    // old messages standing and fail here.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c.mode(), AppMode::unlock);
    EXPECT_FALSE(c.notice());
    EXPECT_FALSE(c.error());
    EXPECT_EQ(c.files().size(), 1u);
    EXPECT_TRUE(c.lockedFile());
    EXPECT_TRUE(c.lockResult());
    EXPECT_TRUE(c.unlockResult());

    c.selectMode(AppMode::lock);
    EXPECT_EQ(c.mode(), AppMode::lock);
    EXPECT_EQ(spy.count(), 2);
}

TEST(AppController, StartOverClearsInputsButKeepsModeNameAndBusy)
{
    AppController c;
    Access::setUnlockState(c);
    c.setOutputName(QStringLiteral("holiday"));
    c.setPasswords(QStringLiteral("p"), QStringLiteral("p"));
    Access::addFile(c, "a.txt", 3);
    Access::setBusy(c, true);  // a lock still running
    // Created after the setup, because setPasswords emits changed itself and would add to the
    // count.
    QSignalSpy spy(&c, &AppController::changed);

    c.startOver();

    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c.mode(), AppMode::unlock);
    EXPECT_EQ(c.outputName(), QStringLiteral("holiday"));
    EXPECT_TRUE(c.busy());
    EXPECT_TRUE(c.files().empty());
    expectNothingPending(c);
    EXPECT_FALSE(c.notice());
}

TEST(AppController, SetPasswordsDropsOnlyTheLockResult)
{
    AppController c;
    Access::setUnlockState(c);
    QSignalSpy spy(&c, &AppController::changed);

    // The second password is the first without its last character, so a comparison that stops at
    // the shorter length would wrongly match. The lock result goes even though the two differ.
    c.setPasswords(QStringLiteral("Grüße-123"), QStringLiteral("Grüße-12"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c.password(), QStringLiteral("Grüße-123"));
    EXPECT_FALSE(c.passwordsMatch());
    EXPECT_FALSE(c.lockResult());
    EXPECT_TRUE(c.unlockResult());
    EXPECT_TRUE(c.error());

    c.setPasswords(QStringLiteral("Grüße-123"), QStringLiteral("Grüße-123"));
    EXPECT_TRUE(c.passwordsMatch());
    c.setPasswords(QStringLiteral("abc"), QStringLiteral("ABC"));  // case matters
    EXPECT_FALSE(c.passwordsMatch());
}

TEST(AppController, OutputNameIsWrittenWithoutNotification)
{
    AppController c;
    QSignalSpy spy(&c, &AppController::changed);
    c.setOutputName(QStringLiteral("tax-2025"));
    EXPECT_EQ(c.outputName(), QStringLiteral("tax-2025"));
    // The setter stays silent, so code that shows the name cannot rely on changed to learn of a
    // new one.
    EXPECT_EQ(spy.count(), 0);
}

TEST(AppController, TotalSizeSumsTheChosenFiles)
{
    AppController c;
    Access::addFile(c, "a", 3);
    // An empty file stays in the list and adds nothing: 3 + 0 + 5 = 8.
    Access::addFile(c, "b", 0);
    Access::addFile(c, "c", 5);
    EXPECT_EQ(c.totalSize(), 8);
}

}  // namespace
}  // namespace ferro::core
