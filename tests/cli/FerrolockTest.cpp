// The ferrolock command end to end: it is run as a program on files in a
// temporary folder, with the password from a file, a descriptor or a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string kFerrolock = std::string(FERRO_BIN_DIR) + "/ferrolock";
const std::string kPty = std::string(FERRO_SOURCE_DIR) + "/tests/cli/pty_run.py";

struct Result {
    int status = -1;
    std::string out;  // standard output and standard error, in that order
    std::string err;
};

class Ferrolock : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path()
                / ("ferrolock-test-" + std::to_string(::getpid()) + "-"
                   + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        write("pw", "correct horse\n");
        write("wrongpw", "wrong horse\n");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
    std::size_t fileCount() const
    {
        return std::size_t(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    // Runs a shell command line inside the folder, without a controlling
    // terminal (setsid), so /dev/tty is not available unless a test brings one.
    Result run(const std::string& args) const
    {
        const std::string cmd = "cd '" + m_dir.string() + "' && setsid -w " + args + " >out.txt 2>err.txt";
        Result r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read("out.txt");
        r.err = read("err.txt");
        fs::remove(m_dir / "out.txt");
        fs::remove(m_dir / "err.txt");
        return r;
    }
    Result ferrolock(const std::string& args) const { return run(kFerrolock + " " + args); }

    fs::path m_dir;
};

}  // namespace

TEST_F(Ferrolock, LockThenUnlockBesideTheFile)
{
    write("report.pdf", std::string(70000, 'r'));
    Result r = ferrolock("lock --passphrase-file pw report.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists("report.pdf.age"));
    EXPECT_EQ(ferrolock("info report.pdf.age").out, "18\n");

    fs::rename(m_dir / "report.pdf", m_dir / "original.pdf");
    r = ferrolock("unlock --passphrase-fd 3 report.pdf.age 3<pw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("report.pdf"), read("original.pdf"));

    r = ferrolock("unlock --passphrase-file pw --output - report.pdf.age");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read("original.pdf"));

    write("empty", "");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw empty").status, 0);
    r = ferrolock("unlock --passphrase-file pw empty.age -o empty.out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists("empty.out"));
    EXPECT_EQ(read("empty.out"), "");
}

TEST_F(Ferrolock, ExistingOutputNeedsForceAndFailuresLeaveNothing)
{
    write("data", "plain");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw data").status, 0);
    write("data.unlocked", "keep me");
    const std::size_t before = fileCount();

    Result r = ferrolock("unlock --passphrase-file pw data.age -o data.unlocked");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data.unlocked already exists; use --force to replace it.\n");
    EXPECT_EQ(read("data.unlocked"), "keep me");

    r = ferrolock("unlock --passphrase-file wrongpw data.age -o fresh");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Wrong password.\n");
    EXPECT_EQ(fileCount(), before);  // no output, no temporary file

    r = ferrolock("unlock --force --passphrase-file pw data.age -o data.unlocked");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("data.unlocked"), "plain");
    EXPECT_EQ(fileCount(), before);

    // Damage in the last of several chunks is found only after the first
    // chunks were written into the output: it must still vanish.
    write("big", std::string(200000, 'b'));
    ASSERT_EQ(ferrolock("lock --passphrase-file pw big").status, 0);
    std::string locked = read("big.age");
    locked[locked.size() - 5] ^= 1;
    write("big.age", locked);
    const std::size_t withBig = fileCount();
    r = ferrolock("unlock --passphrase-file pw big.age -o big.out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The file is damaged, cut short or was changed after it was locked.\n");
    EXPECT_EQ(fileCount(), withBig);
}

TEST_F(Ferrolock, SeveralFilesBecomeALockedZip)
{
    write("a.txt", "one");
    fs::create_directories(m_dir / "sub");
    write("sub/a.txt", "two");
    write("b.txt", "three");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw a.txt sub/a.txt b.txt").status, 0);
    Result r = ferrolock("list --passphrase-file pw locked-files.zip.age");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a.txt\na (2).txt\nb.txt\n");

    ASSERT_EQ(ferrolock("lock --passphrase-file pw --name ' My/Files ' a.txt b.txt").status, 0);
    EXPECT_TRUE(exists("My_Files.zip.age"));
    // A plaintext that is not a ZIP lists nothing.
    ASSERT_EQ(ferrolock("lock --passphrase-file pw b.txt").status, 0);
    r = ferrolock("list --passphrase-file pw b.txt.age");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Ferrolock, PasswordFromTheTerminalWithoutEcho)
{
    write("note", "typed");
    Result r = run("python3 " + kPty + " 'tty pass','tty pass' " + kFerrolock + " lock note");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Confirm password: "), std::string::npos);
    EXPECT_EQ(r.out.find("tty pass"), std::string::npos) << "the password was echoed";
    r = run("python3 " + kPty + " 'tty pass' " + kFerrolock + " unlock -o - note.age");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("typed"), std::string::npos);

    r = run("python3 " + kPty + " 'one','two' " + kFerrolock + " lock -o other.age note");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("other.age"));

    r = ferrolock("unlock note.age -o x");  // no terminal, no option
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--passphrase-file"), std::string::npos);
}

TEST_F(Ferrolock, MessagesLimitsAndUsage)
{
    write("junk", "this is not an age file, not at all");
    const struct {
        std::string args;
        int status;
        std::string err;  // expected start of standard error
    } cases[] = {
        // The header is read before any password is asked for.
        {"unlock junk", 1, "This is not a file locked by this app or by age.\n"},
        {"info junk", 1, "This is not a file locked by this app or by age.\n"},
        {"lock --passphrase-file pw big", 1, "big is larger than 700 MB.\n"},
        {"unlock --passphrase-file pw big", 1, "The file is larger than 700 MB.\n"},
        {"lock --passphrase-file pw missing", 1, "Cannot open missing: "},
        {"", 2, "ferrolock: No command given."},
        {"frobnicate x", 2, "ferrolock: Unknown command frobnicate."},
        {"lock --bogus x", 2, "ferrolock: Unknown option --bogus."},
        {"unlock a b", 2, "ferrolock: unlock takes one file."},
        {"lock --passphrase-file pw --passphrase-fd 0 x", 2, "ferrolock: Use either"},
        {"info --output y junk", 2, "ferrolock: info writes no file."},
    };
    // Sparse: one byte over the limit costs no disk space.
    write("big", "");
    fs::resize_file(m_dir / "big", 734003201);
    for (const auto& c : cases) {
        const Result r = ferrolock(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args;
    }

    std::string many = "lock --passphrase-file pw";
    for (int i = 0; i < 501; ++i)
        many += " junk";
    EXPECT_EQ(ferrolock(many).err, "Choose up to 500 files at a time.\n");

    const Result help = ferrolock("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"lock", "unlock", "info", "list", "--output", "--force", "--name", "--passphrase-file",
                             "--passphrase-fd", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}
