// POSIX file and terminal handling of the ferrolock command.
#include "CliIo.h"

#include "age/Crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace ferro::cli {

namespace {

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

// Reads up to the first line feed (or the end) without reading past it, so a
// descriptor shared with other data is left where the line ended.
std::string readLine(int fd, const std::string& what)
{
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            wipe(line);
            throw CliError(systemError("Cannot read the password from", what));
        }
        if (n == 0 || c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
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
            // TCSANOW, not TCSAFLUSH: a password typed (or sent) before the
            // prompt appeared must not be thrown away.
            m_active = tcsetattr(fd, TCSANOW, &quiet) == 0;
        }
    }
    ~NoEcho()
    {
        if (m_active)
            tcsetattr(m_fd, TCSANOW, &m_saved);
    }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

std::string prompt(int tty, const char* text)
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

Bytes readWholeFile(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw CliError(systemError("Cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw CliError(systemError("Cannot read", path));
    Bytes bytes = age::makeLargeBytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536);  // the file grew, or has no known size
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CliError(systemError("Cannot read", path));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

MappedFile::MappedFile(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw CliError(systemError("Cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p != MAP_FAILED) {
            ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
            m_map = p;
            m_mapped = static_cast<std::size_t>(st.st_size);
            m_view = {static_cast<const std::uint8_t*>(p), m_mapped};
            return;
        }
    }
    m_read = readWholeFile(path);
    m_view = m_read;
}

MappedFile::~MappedFile()
{
    if (m_map)
        ::munmap(m_map, m_mapped);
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

PendingOutput::PendingOutput(std::string path) : m_path(std::move(path))
{
    m_temp = folderOf(m_path) + "." + baseName(m_path) + ".XXXXXX";
    m_fd = ::mkstemp(m_temp.data());
    if (m_fd < 0)
        throw CliError(systemError("Cannot create a file in", folderOf(m_path).empty() ? "." : folderOf(m_path)));
}

PendingOutput::~PendingOutput()
{
    if (m_map)
        ::munmap(m_map, m_mapped);
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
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
    // mkstemp makes the file private; give it the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Like cp, gzip and age, no fsync: the rename makes the file appear
    // whole or not at all; durability is left to the file system.
    bool ok = ::fchmod(m_fd, 0666 & ~mask) == 0;
    const int errorBeforeClose = errno;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    auto fail = [&](int e) {
        ::unlink(m_temp.c_str());
        errno = e;
        throw CliError(systemError("Cannot write", m_path));
    };
    if (!ok)
        fail(errorBeforeClose);
    if (replace) {
        if (::rename(m_temp.c_str(), m_path.c_str()) != 0)
            fail(errno);
        return;
    }
    // link() fails when the path exists, so a file that appeared meanwhile
    // is never replaced.
    if (::link(m_temp.c_str(), m_path.c_str()) != 0) {
        const int e = errno;
        ::unlink(m_temp.c_str());
        if (e == EEXIST)
            throw CliError(m_path + " already exists; use --force to replace it.");
        errno = e;
        throw CliError(systemError("Cannot write", m_path));
    }
    ::unlink(m_temp.c_str());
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

std::string readPassword(const PasswordSource& source, bool confirm)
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
    std::string password = prompt(tty.get(), "Password: ");
    if (confirm) {
        std::string again = prompt(tty.get(), "Confirm password: ");
        const bool same = again == password;
        wipe(again);
        if (!same) {
            wipe(password);
            throw CliError("The passwords do not match.");
        }
    }
    return password;
}

void wipe(std::string& secret)
{
    age::secureWipe(secret.data(), secret.size());
    secret.clear();
}

}  // namespace ferro::cli
