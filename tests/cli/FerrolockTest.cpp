// The ferrolock command end to end: it is run as a program on files in a
// temporary folder, with the password from a file, a descriptor or a
// pseudo-terminal, and with faults of file systems and of other programs
// injected by a preloaded library (FaultShim.c).
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kFerrolock = std::string(FERRO_BIN_DIR) + "/ferrolock";
const std::string kPty = std::string(FERRO_SOURCE_DIR) + "/tests/cli/pty_run.py";
const std::string kShim = std::string(FERRO_BIN_DIR) + "/ferrolock_fault_shim.so";
// The locked-file limit of the application (LOCKED_FILE_LIMIT_BYTES).
constexpr std::uintmax_t kLockedLimit = 734183440;

struct Result {
    int status = -1;  // the exit status; -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

// Writes a ZIP archive holding one small entry per name (names may hold any
// character; "nul~byte" becomes "nul", a NUL byte and "byte").
const char kMakeZip[] = R"(python3 -c '
import io, sys, zipfile
names = open(sys.argv[1], "rb").read().split(b"\0")[:-1]
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    for name in names:
        z.writestr(name.decode(), b"x")
open(sys.argv[2], "wb").write(out.getvalue().replace(b"nul~byte", b"nul\0byte"))
')";

class Ferrolock : public ferro::testing::TestFolderFixture {
protected:
    Ferrolock() : TestFolderFixture("ferrolock-test-") {}

    void SetUp() override
    {
        TestFolderFixture::SetUp();
        write("pw", "correct horse\n");
        write("wrongpw", "wrong horse\n");
    }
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

    // Starts ferrolock in the folder in a session of its own, with extra
    // environment variables and an optional file size limit; finish() waits.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                rlim_t fileSizeLimit = RLIM_INFINITY) const
    {
        std::vector<std::string> all = env;
        for (char** e = environ; *e; ++e)
            all.emplace_back(*e);
        // A sanitizer build must accept the preloaded library beside its runtime.
        all.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(126);
            const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setsid();
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const rlimit noCore{0, 0};  // SIGQUIT would leave a core file
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::vector<char*> argv{const_cast<char*>(kFerrolock.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : all)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    Result finish(pid_t pid) const
    {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
        r.out = read("out.txt");
        r.err = read("err.txt");
        fs::remove(m_dir / "out.txt");
        fs::remove(m_dir / "err.txt");
        return r;
    }
    Result ferrolockWith(const std::vector<std::string>& env, const std::vector<std::string>& args) const
    {
        std::vector<std::string> withShim{"LD_PRELOAD=" + kShim};
        withShim.insert(withShim.end(), env.begin(), env.end());
        return finish(start(args, withShim));
    }
    // The names in the folder other than the given ones: what a command left.
    std::vector<std::string> othersThan(std::initializer_list<std::string> known) const
    {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                others.push_back(name);
        }
        return others;
    }
    std::string modeOf(const std::string& name) const
    {
        struct stat st {};
        ::stat(path(name).c_str(), &st);
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return text;
    }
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
        // Locked files get the room locking adds, up to the application's limit.
        {"info biglocked", 0, ""},
        {"unlock --passphrase-file pw toobig", 1, "The file is larger than 700 MB.\n"},
        {"list --passphrase-file pw toobig", 1, "The file is larger than 700 MB.\n"},
        {"info toobig", 1, "The file is larger than 700 MB.\n"},
        // Password lines are bounded: a device without line ends, a long line.
        {"lock --passphrase-file /dev/zero junk", 1, "The password from /dev/zero is longer than 64 KiB.\n"},
        {"lock --passphrase-file longpw junk", 1, "The password from longpw is longer than 64 KiB.\n"},
        {"info --print0 junk", 2, "ferrolock: --print0 is an option of list."},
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
    // A real header in front of a sparse file of exactly the locked limit.
    write("small", "s");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw small").status, 0);
    fs::rename(m_dir / "small.age", m_dir / "biglocked");
    fs::resize_file(m_dir / "biglocked", kLockedLimit);
    write("toobig", "");
    fs::resize_file(m_dir / "toobig", kLockedLimit + 1);
    write("longpw", std::string(64 * 1024 + 1, 'p') + "\n");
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

TEST_F(Ferrolock, PipesAndDevicesAreReadUpToTheLimit)
{
    const struct {
        std::string command;
        int status;
        std::string err;
    } cases[] = {
        // A device and a pipe (as from <(...)) show no size: reading stops
        // one byte past the limit.
        {kFerrolock + " lock --passphrase-file pw -o zero.age /dev/zero", 1, "zero is larger than 700 MB.\n"},
        {"head -c 734003201 /dev/zero | " + kFerrolock + " lock --passphrase-file pw -o stdin.age /dev/stdin", 1,
         "stdin is larger than 700 MB.\n"},
        // Several inputs share one limit.
        {kFerrolock + " lock --passphrase-file pw -o two.zip.age pw /dev/zero", 1,
         "Together the files are larger than 700 MB.\n"},
        // Within the limit a pipe is locked like a file.
        {"printf piped | " + kFerrolock + " lock --passphrase-file pw -o piped.age /dev/stdin", 0, ""},
    };
    for (const auto& c : cases) {
        const Result r = run("sh -c '" + c.command + "'");
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
    EXPECT_EQ(othersThan({"pw", "wrongpw", "piped.age"}), std::vector<std::string>{});
    EXPECT_EQ(ferrolock("unlock --passphrase-file pw -o - piped.age").out, "piped");
}

TEST_F(Ferrolock, SignalsLeaveNoPartialOutput)
{
    write("plain", std::string(300000, 'p'));
    ASSERT_EQ(ferrolock("lock --passphrase-file pw plain").status, 0);
    // Where the file system has unnamed files, nothing has a name before it
    // is complete, so even signals no handler sees (SIGKILL, or those whose
    // default ends the program) leave nothing; on a file system without
    // them, the handled signals still remove the named temporary file.
    const std::vector<std::string> unnamed, named{"FERRO_SHIM_NO_TMPFILE=1"};
    const struct {
        const char* command;
        int signal;
        const std::vector<std::string>& env;
    } cases[] = {
        {"unlock", SIGKILL, unnamed}, {"unlock", SIGUSR1, unnamed}, {"unlock", SIGALRM, unnamed},
        {"unlock", SIGXCPU, unnamed}, {"lock", SIGKILL, unnamed},   {"unlock", SIGINT, unnamed},
        {"unlock", SIGINT, named},    {"unlock", SIGTERM, named},   {"unlock", SIGHUP, named},
        {"unlock", SIGQUIT, named},   {"lock", SIGTERM, named},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.command) + " " + std::to_string(c.signal) + (c.env.empty() ? " unnamed" : " named");
        const std::string input = std::string(c.command) == "lock" ? "plain" : "plain.age";
        // The shim holds the finished output back before it is moved into
        // place: the moment that leaves the most behind.
        fs::remove(m_dir / "stalled");
        std::vector<std::string> env{"LD_PRELOAD=" + kShim, "FERRO_SHIM_STALL=" + path("stalled")};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const pid_t pid = start({c.command, "--passphrase-file", "pw", "-o", "result", input}, env);
        for (int i = 0; i < 6000 && !exists("stalled"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(exists("stalled")) << label;
        ::kill(pid, c.signal);
        const Result r = finish(pid);
        EXPECT_EQ(r.signal, c.signal) << label;
        const std::vector<std::string> left = othersThan({"pw", "wrongpw", "plain", "plain.age", "stalled"});
        EXPECT_EQ(left, std::vector<std::string>{}) << label;
        for (const std::string& name : left)
            fs::remove(m_dir / name);
    }

    // A file size limit is a write error, not the end of the program by SIGXFSZ.
    for (const char* command : {"unlock", "lock"}) {
        const std::string input = std::string(command) == "lock" ? "plain" : "plain.age";
        const Result r = finish(start({command, "--passphrase-file", "pw", "-o", "result", input}, {}, 65536));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "Cannot write result: File too large\n") << command;
        EXPECT_EQ(othersThan({"pw", "wrongpw", "plain", "plain.age", "stalled"}), std::vector<std::string>{})
            << command;
    }
}

TEST_F(Ferrolock, FileSystemsWithoutHardLinksKeepTheNoReplacePromise)
{
    write("data", "plain bytes");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw data").status, 0);
    const struct {
        std::vector<std::string> env;
        bool race;  // the output appears after the early check, before it is published
    } cases[] = {
        {{}, false},
        {{}, true},
        {{"FERRO_SHIM_NO_LINK=1"}, false},
        {{"FERRO_SHIM_NO_LINK=1"}, true},
        {{"FERRO_SHIM_NO_LINK=1", "FERRO_SHIM_NO_NOREPLACE=1"}, false},
        {{"FERRO_SHIM_NO_LINK=1", "FERRO_SHIM_NO_NOREPLACE=1"}, true},
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.env) + (c.race ? " race" : "");
        fs::remove(m_dir / "out");
        std::vector<std::string> env = c.env;
        if (c.race)
            env.push_back("FERRO_SHIM_RACE=" + path("out"));
        const Result r = ferrolockWith(env, {"unlock", "--passphrase-file", "pw", "-o", "out", "data.age"});
        if (c.race) {
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_EQ(r.err, "out already exists; use --force to replace it.\n") << label;
            EXPECT_EQ(read("out"), "raced") << label;
        } else {
            EXPECT_EQ(r.status, 0) << label << r.err;
            EXPECT_EQ(read("out"), "plain bytes") << label;
        }
        EXPECT_EQ(othersThan({"pw", "wrongpw", "data", "data.age", "out"}), std::vector<std::string>{}) << label;
    }
    // --force replaces without links too.
    const Result r = ferrolockWith({"FERRO_SHIM_NO_LINK=1"},
                                   {"unlock", "--force", "--passphrase-file", "pw", "-o", "out", "data.age"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out"), "plain bytes");
}

TEST_F(Ferrolock, InputCutShortWhileReadIsAnError)
{
    write("plain", std::string(3 << 20, 'p'));
    ASSERT_EQ(ferrolock("lock --passphrase-file pw -o locked plain").status, 0);
    for (const std::string input : {"plain", "locked"}) {
        const std::string command = input == "plain" ? "lock" : "unlock";
        const std::string saved = read(input);
        const Result r = ferrolockWith({"FERRO_SHIM_TRUNCATE=" + path(input)},
                                       {command, "--passphrase-file", "pw", "-o", "result", input});
        EXPECT_EQ(r.signal, 0) << command;
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "Cannot read " + input + ": the file got shorter while it was read.\n") << command;
        EXPECT_EQ(othersThan({"pw", "wrongpw", "plain", "locked"}), std::vector<std::string>{}) << command;
        write(input, saved);
    }
}

TEST_F(Ferrolock, TerminalIsRestoredWhenThePromptIsInterrupted)
{
    write("note", "typed");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw note").status, 0);
    for (const char* answer : {"^C", "!TERM", "!HUP", "tty pass,^C"}) {
        const Result r = run("python3 " + kPty + " '" + answer + "' " + kFerrolock + " lock -o other.age note");
        EXPECT_NE(r.status, 0) << answer;
        EXPECT_NE(r.out.find("[echo on]"), std::string::npos) << answer << ": " << r.out;
        EXPECT_FALSE(exists("other.age")) << answer;
    }
    // Raw names go to a pipe or a file, never to the terminal.
    const Result r = run("python3 " + kPty + " x " + kFerrolock + " list --print0 --passphrase-file pw note.age");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("--print0 writes names as stored"), std::string::npos) << r.out;
}

TEST_F(Ferrolock, ListShowsNamesSafelyAndStopsAfterWhatIsShown)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain \xc3\xa9t\xc3\xa9.txt", "plain \xc3\xa9t\xc3\xa9.txt"},
        {"esc\x1b[2Jred", "esc\\x1b[2Jred"},
        {"two\nlines", "two\\x0alines"},
        {"cr\rhidden", "cr\\x0dhidden"},
        {"nul~byte", "nul\\x00byte"},
        {"back\\slash", "back\\x5cslash"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},
        {"rtl\xe2\x80\xaetxt.exe", "rtl\\u202etxt.exe"},
        {"isolate\xe2\x81\xa6x", "isolate\\u2066x"},
    };
    std::string names, expected;
    for (const auto& c : cases) {
        names += c.name + '\0';
        expected += c.shown + '\n';
    }
    write("names", names);
    ASSERT_EQ(run(std::string(kMakeZip) + " names hostile.zip").status, 0);
    ASSERT_EQ(ferrolock("lock --passphrase-file pw hostile.zip").status, 0);
    Result r = ferrolock("list --passphrase-file pw hostile.zip.age");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // A NUL byte would split a name in two records.
    r = ferrolock("list --print0 --passphrase-file pw hostile.zip.age");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "An entry name holds a NUL byte; list the file without --print0.\n");

    // Raw names, NUL-terminated, for a pipe; and only the first 500 of 600.
    std::string many, raw;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "line\n" + std::to_string(i);
        many += name + '\0';
        if (i < 500)
            raw += name + '\0';
    }
    write("names", many);
    ASSERT_EQ(run(std::string(kMakeZip) + " names many.zip").status, 0);
    ASSERT_EQ(ferrolock("lock --passphrase-file pw many.zip").status, 0);
    r = ferrolock("list --print0 --passphrase-file pw many.zip.age");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, raw);
    EXPECT_EQ(r.err, "100 more files are not shown.\n");
    r = ferrolock("list --passphrase-file pw many.zip.age");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 500);
    EXPECT_EQ(r.out.substr(0, 13), "line\\x0a0\nlin");
    EXPECT_EQ(r.err, "100 more files are not shown.\n");
}

TEST_F(Ferrolock, ExtractWritesANewFolderAndRefusesWhatItCannotExtractWhole)
{
    write("names", std::string("plain \xc3\xa9t\xc3\xa9.txt") + '\0' + "sub/rtl\xe2\x80\xaetxt.exe" + '\0');
    ASSERT_EQ(run(std::string(kMakeZip) + " names photos.zip").status, 0);
    ASSERT_EQ(ferrolock("lock --passphrase-file pw photos.zip").status, 0);
    fs::create_directories(m_dir / "elsewhere");
    Result r = ferrolock("extract --passphrase-file pw -d elsewhere photos.zip.age");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "plain \xc3\xa9t\xc3\xa9.txt\nsub/rtl\\u202etxt.exe\n");
    EXPECT_EQ(read("elsewhere/photos/plain \xc3\xa9t\xc3\xa9.txt"), "x");
    EXPECT_EQ(read("elsewhere/photos/sub/rtl\xe2\x80\xaetxt.exe"), "x");

    // Beside the locked file by default; an existing folder needs --force.
    r = ferrolock("extract --passphrase-file pw photos.zip.age");
    EXPECT_EQ(r.status, 0) << r.err;
    write("photos/plain \xc3\xa9t\xc3\xa9.txt", "changed");
    r = ferrolock("extract --passphrase-file pw photos.zip.age");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "./photos already exists; --force extracts into it, replacing files of the same names.\n");
    EXPECT_EQ(ferrolock("extract --force --passphrase-file pw photos.zip.age").status, 0);
    EXPECT_EQ(read("photos/plain \xc3\xa9t\xc3\xa9.txt"), "x");

    // A name that climbs out refuses the whole archive; a plaintext that is
    // not an archive is said to be one; a wrong password writes nothing.
    write("names", std::string("good.txt") + '\0' + "../evil.txt" + '\0');
    ASSERT_EQ(run(std::string(kMakeZip) + " names hostile.zip").status, 0);
    ASSERT_EQ(ferrolock("lock --passphrase-file pw hostile.zip").status, 0);
    write("plain.txt", "no archive");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw plain.txt").status, 0);
    fs::remove(m_dir / "plain.txt");  // the folder would take its name
    const std::size_t before = fileCount();
    r = ferrolock("extract --passphrase-file pw hostile.zip.age");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "../evil.txt: the name would write outside the folder.\n");
    r = ferrolock("extract --passphrase-file pw plain.txt.age");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("plain.txt.age does not hold a ZIP archive"), std::string::npos) << r.err;
    EXPECT_EQ(ferrolock("extract --passphrase-file wrongpw -d elsewhere hostile.zip.age").status, 1);
    EXPECT_EQ(fileCount(), before);
    EXPECT_FALSE(exists("evil.txt"));
    EXPECT_FALSE(exists("elsewhere/hostile"));
}

TEST_F(Ferrolock, ForceKeepsPermissionsAndNewFilesAreTheOwners)
{
    write("data", "secret");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw data").status, 0);
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
        write("out", "old");
        fs::permissions(m_dir / "out", mode);
        const Result r =
            run("sh -c 'umask 022 && " + kFerrolock + " unlock --force --passphrase-file pw -o out data.age'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read("out"), "secret");
        char expected[8];
        std::snprintf(expected, sizeof expected, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(modeOf("out"), expected);
    }
    // A new file, plaintext or locked, is readable by its owner only; a
    // umask can take away more, never add.
    for (const auto& [command, umask, expected] :
         {std::tuple{"unlock", "077", "0600"}, std::tuple{"unlock", "022", "0600"}, std::tuple{"unlock", "000", "0600"},
          std::tuple{"unlock", "277", "0400"}, std::tuple{"lock", "022", "0600"}}) {
        for (const std::string tmpfile : {"", "FERRO_SHIM_NO_TMPFILE=1 "}) {
            fs::remove(m_dir / "fresh");
            const std::string input = std::string(command) == "lock" ? "data" : "data.age";
            const Result r = run(std::string("sh -c 'umask ") + umask + " && LD_PRELOAD=" + kShim + " " + tmpfile +
                                 kFerrolock + " " + command + " --passphrase-file pw -o fresh " + input + "'");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(modeOf("fresh"), expected) << command << " " << umask << " " << tmpfile;
        }
    }
}

// --force replaces a regular file and nothing else: a device, a pipe, a
// folder or a link keeps its place and the plaintext goes nowhere.
TEST_F(Ferrolock, ForceReplacesRegularFilesOnly)
{
    write("data", "secret");
    ASSERT_EQ(ferrolock("lock --passphrase-file pw data").status, 0);
    write("target", "kept");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directory(m_dir / "folder");
    fs::create_symlink("target", m_dir / "link");
    std::vector<std::string> outputs{"fifo", "folder", "link"};
    // A character device like /dev/null, where the system lets us make one.
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        outputs.push_back("null");
    for (const std::string& output : outputs) {
        const fs::file_status before = fs::symlink_status(m_dir / output);
        for (const char* command : {"unlock", "lock"}) {
            const std::string input = std::string(command) == "lock" ? "data" : "data.age";
            const Result r =
                ferrolock(std::string(command) + " --force --passphrase-file pw -o " + output + " " + input);
            EXPECT_EQ(r.status, 1) << output << " " << command;
            EXPECT_EQ(r.err, output + " is not a regular file; --force replaces regular files only.\n")
                << output << " " << command;
            EXPECT_EQ(fs::symlink_status(m_dir / output).type(), before.type()) << output << " " << command;
        }
    }
    EXPECT_EQ(read("target"), "kept");
    std::vector<std::string> known{"pw", "wrongpw", "data", "data.age", "target", "fifo", "folder", "link", "null"};
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (std::find(known.begin(), known.end(), entry.path().filename().string()) == known.end())
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(m_dir / "folder"));
}

// Any name the file system accepts works as an output name, up to 255
// bytes, with unnamed files and with the named fallback.
TEST_F(Ferrolock, OutputNamesUpToTheLongestTheFileSystemAccepts)
{
    std::string cjk;  // 83 characters of 3 bytes
    for (int i = 0; i < 83; ++i)
        cjk += "\xe6\x96\x87";
    const std::string longest = cjk + "ab";    // 251 bytes: "<name>.age" has 255
    const std::string unlocked = cjk + "xyz";  // 252 bytes
    write(longest, "long name");
    for (const std::string tmpfile : {"", "FERRO_SHIM_NO_TMPFILE=1"}) {
        fs::remove(m_dir / (longest + ".age"));
        fs::remove(m_dir / unlocked);
        std::vector<std::string> env;
        if (!tmpfile.empty())
            env.push_back(tmpfile);
        Result r = ferrolockWith(env, {"lock", "--passphrase-file", "pw", longest});
        ASSERT_EQ(r.status, 0) << tmpfile << r.err;
        ASSERT_EQ((longest + ".age").size(), 255u);
        EXPECT_TRUE(exists(longest + ".age"));
        r = ferrolockWith(env, {"unlock", "--passphrase-file", "pw", "-o", unlocked, longest + ".age"});
        EXPECT_EQ(r.status, 0) << tmpfile << r.err;
        EXPECT_EQ(read(unlocked), "long name") << tmpfile;
        // Replacing works at that length too.
        r = ferrolockWith(env, {"unlock", "--force", "--passphrase-file", "pw", "-o", unlocked, longest + ".age"});
        EXPECT_EQ(r.status, 0) << tmpfile << r.err;
        EXPECT_EQ(othersThan({"pw", "wrongpw", longest, longest + ".age", unlocked}), std::vector<std::string>{})
            << tmpfile;
    }
}
