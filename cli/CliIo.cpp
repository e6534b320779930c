// POSIX file and terminal handling of the ferrolock command.
#include "CliIo.h"
#include "ReadWithin.h"

#include "age/Crypto.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <utility>
#include <vector>

namespace ferro::cli {

namespace {

// What the signal handler cleans up: the pending output file and the saved
// terminal settings. Set before the resource exists, cleared after it is gone.
char g_pendingPath[PATH_MAX];
volatile std::sig_atomic_t g_havePending = 0;
int g_tty = -1;
termios g_ttySaved{};
volatile std::sig_atomic_t g_haveTty = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_deferring = 0;
volatile std::sig_atomic_t g_deferredSignal = 0;

extern "C" void cleanUpAndDie(int signal)
{
    // Only async-signal-safe calls here.
    if (g_deferring) {
        g_deferredSignal = signal;
        return;
    }
    if (g_havePending)
        ::unlink(g_pendingPath);
    if (g_haveTty)
        ::tcsetattr(g_tty, TCSANOW, &g_ttySaved);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

void setPending(const std::string& path)
{
    if (path.size() >= sizeof g_pendingPath)
        return;  // cannot happen for a path mkstemp accepted
    std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_havePending = 1;
}

void clearPending()
{
    g_havePending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Holds back the cleanup signals while an output is moved into place, so a
// signal never finds it half published; they arrive once this ends.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kCleanupSignals)
            sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &m_before);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &m_before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_before{};
};

std::string systemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    // 1 MiB per call: one write() of a whole buffer backed by huge pages
    // ran ten times slower here (0.72 s against 0.07 s for 256 MiB).
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kPiece));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The password line of a descriptor (readPasswordLine).
core::SecretText readLine(int fd, const std::string& what)
{
    return core::SecretText(readPasswordLine(what, [fd, &what](char& c) {
        for (;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n >= 0)
                return n == 1;
            if (errno != EINTR)
                throw CliError(systemError("Cannot read the password from", what));
        }
    }));
}

// Echo off on the terminal for the lifetime of this object.
class NoEcho {
public:
    explicit NoEcho(int fd) : m_fd(fd)
    {
        if (tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            // The signal handler restores these settings if the program is
            // ended at the prompt (Ctrl-C).
            g_tty = fd;
            g_ttySaved = m_saved;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            g_haveTty = 1;
            // TCSANOW, not TCSAFLUSH: a password typed (or sent) before the
            // prompt appeared must not be thrown away.
            m_active = tcsetattr(fd, TCSANOW, &quiet) == 0;
            if (!m_active)
                g_haveTty = 0;
        }
    }
    ~NoEcho()
    {
        if (m_active)
            tcsetattr(m_fd, TCSANOW, &m_saved);
        g_haveTty = 0;
    }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

core::SecretText prompt(int tty, const char* text)
{
    // Echo goes off before the prompt shows, so an early answer is not echoed.
    NoEcho quiet(tty);
    writeAll(tty, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    return readLine(tty, "the terminal");
}

}  // namespace

std::uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw CliError(systemError("Cannot open", path));
    if (S_ISDIR(st.st_mode))
        throw CliError(path + " is a folder, not a file.");
    return static_cast<std::uint64_t>(st.st_size);
}

Bytes readLimited(const std::string& path, std::uint64_t limit, const std::string& tooLarge)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw CliError(systemError("Cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw CliError(systemError("Cannot read", path));
    if (S_ISDIR(st.st_mode))
        throw CliError(path + " is a folder, not a file.");
    std::optional<std::uint64_t> known;
    if (S_ISREG(st.st_mode))
        known = static_cast<std::uint64_t>(st.st_size);
    return readWithin(known, limit, tooLarge, path, [&](std::uint8_t* into, std::size_t length) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd.get(), into, length);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                throw CliError(systemError("Cannot read", path));
        }
    });
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

bool unsupported(int e)
{
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP || e == EPERM;
}

// O_TMPFILE is refused by file systems without it (EOPNOTSUPP) and, on
// kernels that do not know it, read as a directory open (EISDIR).
bool noUnnamedFiles(int e)
{
    return unsupported(e) || e == EISDIR;
}

std::string folderForCalls(const std::string& path)
{
    const std::string folder = folderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

// A short hidden name beside the output for the named fallback: short, so
// that any output name the file system accepts leaves room for it.
std::string fallbackTempPattern(const std::string& path)
{
    return folderOf(path) + ".ferrolock-XXXXXX";
}

// Gives the unnamed file fd the name path; never replaces. 0 or an errno.
int linkUnnamed(int fd, const std::string& path)
{
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    // Without CAP_DAC_READ_SEARCH (older kernels), linking through /proc
    // does the same.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return errno;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// The kind of file at path that --force may replace: a regular file (not a
// device, a pipe, a folder or a link to any of them), or nothing at all.
bool replaceable(const std::string& path, struct stat* existing)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;  // nothing there to protect; the write reports what is wrong
    if (existing)
        *existing = st;
    return S_ISREG(st.st_mode);
}

std::string notReplaceable(const std::string& path)
{
    return path + " is not a regular file; --force replaces regular files only.";
}

}  // namespace

void checkOutputFree(const std::string& path, bool replace)
{
    if (path == "-")
        return;
    if (replace && !replaceable(path, nullptr))
        throw CliError(notReplaceable(path));
    if (!replace && pathExists(path))
        throw CliError(path + " already exists; use --force to replace it.");
}

PendingOutput::PendingOutput(std::string path) : m_path(std::move(path))
{
    // An unnamed file first: until commit() links it, it has no name, so a
    // program ended in any way, SIGKILL included, leaves nothing behind.
    m_fd = ::open(folderForCalls(m_path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        return;
    if (!noUnnamedFiles(errno))
        throw CliError(systemError("Cannot create a file in", folderForCalls(m_path)));
    openNamedTemp();
}

void PendingOutput::openNamedTemp()
{
    m_temp = fallbackTempPattern(m_path);
    m_fd = ::mkstemp(m_temp.data());
    if (m_fd < 0) {
        m_temp.clear();
        throw CliError(systemError("Cannot create a file in", folderForCalls(m_path)));
    }
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    setPending(m_temp);
}

PendingOutput::~PendingOutput()
{
    if (m_map)
        ::munmap(m_map, m_mapped);
    if (m_fd >= 0) {
        ::close(m_fd);
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }
    clearPending();
}

std::uint8_t* PendingOutput::map(std::size_t size)
{
    if (size == 0)
        return &m_empty;
    // The space is reserved first: a mapped page that cannot be stored
    // would end the program with SIGBUS instead of an error message.
    if (const int e = ::posix_fallocate(m_fd, 0, static_cast<off_t>(size)); e != 0) {
        errno = e;
        throw CliError(systemError("Cannot write", m_path));
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) {
        // A file system that cannot map files: keep the bytes in memory.
        m_buffer = age::makeLargeBytes(size);
        return m_buffer.data();
    }
    m_map = p;
    m_mapped = size;
    return static_cast<std::uint8_t*>(p);
}

void PendingOutput::write(std::span<const std::uint8_t> bytes)
{
    if (!writeAll(m_fd, bytes.data(), bytes.size()))
        throw CliError(systemError("Cannot write", m_path));
}

// An unnamed file that cannot be linked (a file system without hard links)
// is copied into a named temporary file, which the rename path publishes.
void PendingOutput::copyToNamedTemp()
{
    const int unnamed = m_fd;
    m_fd = -1;
    const Fd source(unnamed);
    openNamedTemp();
    if (::lseek(unnamed, 0, SEEK_SET) != 0)
        throw CliError(systemError("Cannot write", m_path));
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(unnamed, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CliError(systemError("Cannot write", m_path));
        if (n == 0)
            break;
        write(std::span(piece.data(), static_cast<std::size_t>(n)));
    }
    age::secureWipe(piece.data(), piece.size());
}

void PendingOutput::commit(bool replace)
{
    if (m_map) {
        const bool unmapped = ::munmap(m_map, m_mapped) == 0;
        m_map = nullptr;
        if (!unmapped)
            throw CliError(systemError("Cannot write", m_path));
    }
    if (!m_buffer.empty()) {
        write(m_buffer);
        age::secureWipe(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    // A new file is the owner's alone; a replaced file keeps its mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t mode = 0600 & ~mask;
    struct stat existing {};
    if (replace) {
        if (!replaceable(m_path, &existing))
            throw CliError(notReplaceable(m_path));
        if (S_ISREG(existing.st_mode))
            mode = existing.st_mode & 0777;
    }
    if (::fchmod(m_fd, mode) != 0)
        throw CliError(systemError("Cannot write", m_path));
    if (m_temp.empty()) {
        if (publishUnnamed(replace))
            return;
        copyToNamedTemp();  // no hard links here: the named way
    }
    publishNamed(replace);
}

// Links the unnamed file in place. False when the file system has no hard
// links; raises on any other failure.
bool PendingOutput::publishUnnamed(bool replace)
{
    const SignalsHeld held;
    if (!replace) {
        // linkat never replaces: a file that appeared meanwhile stays.
        const int e = linkUnnamed(m_fd, m_path);
        if (e == 0) {
            closeCommitted();
            return true;
        }
        if (e == EEXIST)
            throw CliError(m_path + " already exists; use --force to replace it.");
        if (unsupported(e))
            return false;
        errno = e;
        throw CliError(systemError("Cannot write", m_path));
    }
    // Replacing needs a name to rename from: a short one, held only between
    // two calls.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = fallbackTempPattern(m_path);
        const int probe = ::mkstemp(temp.data());  // picks a free name
        if (probe < 0)
            break;
        ::close(probe);
        ::unlink(temp.c_str());
        const int e = linkUnnamed(m_fd, temp);
        if (e == EEXIST)
            continue;
        if (e != 0) {
            if (unsupported(e))
                return false;
            errno = e;
            throw CliError(systemError("Cannot write", m_path));
        }
        setPending(temp);
        if (::rename(temp.c_str(), m_path.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(temp.c_str());
            clearPending();
            errno = renameError;
            throw CliError(systemError("Cannot write", m_path));
        }
        clearPending();
        closeCommitted();
        return true;
    }
    throw CliError(systemError("Cannot create a file in", folderForCalls(m_path)));
}

void PendingOutput::closeCommitted()
{
    // Like cp, gzip and age, no fsync: the file appears whole or not at
    // all; durability is left to the file system.
    ::close(m_fd);
    m_fd = -1;
}

// Moves the named temporary file in place.
void PendingOutput::publishNamed(bool replace)
{
    const int closed = ::close(m_fd);
    const int errorOnClose = errno;
    m_fd = -1;
    auto fail = [&](int e) {
        ::unlink(m_temp.c_str());
        clearPending();
        m_temp.clear();
        errno = e;
        throw CliError(systemError("Cannot write", m_path));
    };
    if (closed != 0)
        fail(errorOnClose);
    const SignalsHeld held;
    if (replace) {
        if (::rename(m_temp.c_str(), m_path.c_str()) != 0)
            fail(errno);
        clearPending();
        m_temp.clear();
        return;
    }
    auto exists = [&] {
        ::unlink(m_temp.c_str());
        clearPending();
        m_temp.clear();
        throw CliError(m_path + " already exists; use --force to replace it.");
    };
    // After a refused rename or link: an existing file ends the write, a
    // file system without the call lets the next way try.
    auto failUnlessUnsupported = [&](int e) {
        if (e == EEXIST)
            exists();
        if (!unsupported(e))
            fail(e);
    };
    // Never over an existing file, even one that appeared meanwhile. First a
    // rename that refuses to replace; where the file system cannot do that, a
    // hard link; where it has no hard links either (FAT, exFAT, some network
    // shares), the name is claimed with an empty file made with O_EXCL and
    // the finished file renamed over that claim.
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) == 0) {
        clearPending();
        m_temp.clear();
        return;
    }
    failUnlessUnsupported(errno);
    if (::link(m_temp.c_str(), m_path.c_str()) == 0) {
        ::unlink(m_temp.c_str());
        clearPending();
        m_temp.clear();
        return;
    }
    failUnlessUnsupported(errno);
    const int claim = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
        if (errno == EEXIST)
            exists();
        fail(errno);
    }
    ::close(claim);
    if (::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        const int e = errno;
        ::unlink(m_path.c_str());
        fail(e);
    }
    clearPending();
    m_temp.clear();
}

void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool replace)
{
    if (path == "-") {
        if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size()))
            throw CliError(systemError("Cannot write", "to standard output"));
        return;
    }
    PendingOutput out(path);
    out.write(bytes);
    out.commit(replace);
}

core::SecretText readPassword(const PasswordSource& source, bool confirm)
{
    if (source.file) {
        Fd fd(::open(source.file->c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            throw CliError(systemError("Cannot open", *source.file));
        return readLine(fd.get(), *source.file);
    }
    if (source.fd)
        return readLine(*source.fd, "descriptor " + std::to_string(*source.fd));

    Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (tty.get() < 0) {
        throw UsageError("No terminal to ask for the password: use --passphrase-file PATH or --passphrase-fd N.");
    }
    core::SecretText password = prompt(tty.get(), "Password: ");
    if (confirm) {
        const core::SecretText again = prompt(tty.get(), "Confirm password: ");
        if (again.view() != password.view())
            throw CliError("The passwords do not match.");
    }
    return password;
}

void installSignalCleanup()
{
    struct sigaction action {};
    action.sa_handler = cleanUpAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCleanupSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kCleanupSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

void deferInterruption()
{
    g_deferredSignal = 0;
    g_deferring = 1;
}

bool interrupted()
{
    return g_deferredSignal != 0;
}

void endInterruption()
{
    g_deferring = 0;
    if (const int signal = g_deferredSignal)
        ::raise(signal);
}

}  // namespace ferro::cli
