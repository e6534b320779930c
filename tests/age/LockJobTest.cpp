// The lock and unlock jobs the application and the command line share, and
// the naming rules of their outputs.
#include "AgeTestFiles.h"

#include "age/Age.h"
#include "common/UserFacingError.h"
#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/LockPlaintext.h"

#include <gtest/gtest.h>

using namespace ferro;
using namespace ferro::core;
using ferro::testing::age::patternBytes;
using ferro::testing::age::textBytes;

namespace {

ChosenFile file(const std::string& name, Bytes bytes)
{
    return {name, std::make_shared<const Bytes>(std::move(bytes))};
}

std::string message(const std::function<void()>& f)
{
    try {
        f();
        return "no error";
    } catch (const UserFacingError& e) {
        return e.message();
    }
}

}  // namespace

TEST(FileNaming, LockedFileName)
{
    const std::vector<ChosenFile> one = {file("photo.jpg", {})};
    const std::vector<ChosenFile> two = {file("a", {}), file("b", {})};
    EXPECT_EQ(lockedFileName(one, "ignored name"), "photo.jpg.age");
    const struct {
        std::string outputName, expected;
    } cases[] = {
        {"  My/Files:2024  ", "My_Files_2024.zip.age"},
        {"     ", "locked-files.zip.age"},
        {"", "locked-files.zip.age"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.zip.age"},
        {"tab\tnew\nline\x01", "tab_new_line_.zip.age"},
        // Unicode white space (ideographic space, no-break space) is trimmed at
        // the ends only; other non-ASCII text stays as it is.
        {"\xe3\x80\x80\xc2\xa0"
         "Fotos M\xc3\xbcnchen \xc2\xa0",
         "Fotos M\xc3\xbcnchen.zip.age"},
        {"\t\n", "locked-files.zip.age"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lockedFileName(two, c.outputName), c.expected) << c.outputName;
}

TEST(FileNaming, UnlockedFileName)
{
    const struct {
        std::string locked, expected;
    } cases[] = {
        {"a.age", "a"},
        {"A.AGE", "A"},
        {"x.tar.age", "x.tar"},
        {"Report.pdf.AGE", "Report.pdf"},
        {"\xc3\xa9t\xc3\xa9.Age", "\xc3\xa9t\xc3\xa9"},
        {".age", ".age.unlocked"},
        {"data", "data.unlocked"},
        {"backup.bin", "backup.bin.unlocked"},
        {"archive.agex", "archive.agex.unlocked"},
        {"", "file.unlocked"},  // no file chosen
    };
    for (const auto& c : cases)
        EXPECT_EQ(unlockedFileName(c.locked), c.expected) << c.locked;
}

TEST(LockJob, OneFileIsLockedAsItIsSeveralAsAZip)
{
    const Bytes photo = patternBytes(70000);
    const Bytes single = lockJob({file("photo.jpg", photo)}, "password1");
    const UnlockedPlaintext one = unlockJob(single, "password1");
    EXPECT_EQ(one.bytes, photo);
    EXPECT_TRUE(one.zipNames.empty());

    // An empty file: its check compares an empty chunk with a plaintext that
    // has no storage at all.
    const Bytes empty = lockJob({file("empty.txt", Bytes{})}, "password1");
    EXPECT_TRUE(unlockJob(empty, "password1").bytes.empty());

    // The job lists the archive itself, so no work on the plaintext is left
    // for the interface thread.
    const Bytes locked =
        lockJob({file("a.txt", textBytes("one")), file("a.txt", textBytes("three")), file("notes", textBytes("n"))},
                "password1");
    const UnlockedPlaintext zip = unlockJob(locked, "password1");
    EXPECT_EQ(zip.zipNames, (std::vector<std::string>{"a.txt", "a (2).txt", "notes"}));
    EXPECT_EQ(zip.zipNames, listZipNames(zip.bytes));
}

TEST(LockJob, UnlockAcceptsWorkFactor20AndRefuses21BeforeDeriving)
{
    // The header alone decides: a 2^21 file is refused without 2 GiB of scrypt.
    Bytes header21 = age::writeAgeHeader(Bytes(16, 1), 21, Bytes(32, 2), Bytes(16, 3));
    header21.resize(header21.size() + 32);
    EXPECT_EQ(message([&] { unlockJob(header21, "pw"); }),
              "This file was locked with a very high security setting (2^21) that needs more memory than this "
              "device allows. It can be opened with the age tool on a computer.");
    const ferro::testing::age::TestFile f20 =
        ferro::testing::age::makeAgeFile(textBytes("deep"), "pw", UNLOCK_MAX_WORK_FACTOR);
    EXPECT_EQ(unlockJob(f20.bytes, "pw").bytes, textBytes("deep"));
    EXPECT_EQ(message([&] { lockJob({file("x", {})}, ""); }), "Enter a password.");
}
