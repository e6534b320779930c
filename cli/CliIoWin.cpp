// Windows file and console handling of the ferrolock command. The same
// promises as on POSIX systems, kept with Win32 calls on UTF-16 paths: an
// output file appears only when complete (a private file in the target
// folder, moved into place, never over an existing file without --force),
// the password is typed on the console without echo, and Ctrl-C or closing
// the console window leaves neither a partial file nor a silent console.
#include "CliIo.h"
#include "ReadWithin.h"
#include "WinText.h"

#include "age/Crypto.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <iostream>
#include <mutex>
#include <utility>

namespace ferro::cli {

namespace {

// What the console control handler cleans up: the pending output file and
// the console's input mode. The handler runs on a thread of its own; the lock
// keeps it from racing the creation, the commit or the prompt.
std::mutex g_cleanupLock;
std::wstring g_pendingPath;
HANDLE g_console = nullptr;
DWORD g_consoleSaved = 0;
bool g_haveConsole = false;

std::atomic<bool> g_deferring{false};
std::atomic<bool> g_interrupted{false};

BOOL WINAPI cleanUpOnControl(DWORD)
{
    if (g_deferring) {
        g_interrupted = true;
        return TRUE;  // handled: the job stops on its own
    }
    const std::lock_guard lock(g_cleanupLock);
    if (!g_pendingPath.empty()) {
        // The file is open with FILE_SHARE_DELETE: it goes with the last handle.
        DeleteFileW(g_pendingPath.c_str());
        g_pendingPath.clear();
    }
    if (g_haveConsole)
        SetConsoleMode(g_console, g_consoleSaved);
    return FALSE;  // the default handler ends the program
}

std::string errorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    // "The system cannot find the file specified.\r\n" ends a sentence of ours.
    while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : win::toUtf8(text);
}

std::string systemError(const std::string& what, const std::string& path, DWORD code)
{
    return what + " " + path + ": " + errorText(code);
}

// The path as Windows takes it. Past MAX_PATH only the \\?\ form reaches a
// file, and that form takes a full path with backslashes alone.
std::wstring widePath(const std::string& path)
{
    std::wstring wide = win::toWide(path);
    if (wide.size() < MAX_PATH - 14 || wide.starts_with(L"\\\\?\\"))
        return wide;
    std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return wide;
    full.resize(length);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Opens a file, a device or a pipe for reading; a folder opens too, so it can
// be told apart. Others may go on reading, writing or renaming it meanwhile,
// as on POSIX systems.
HANDLE openForReading(const std::string& path)
{
    return CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool isFolder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeAll(HANDLE handle, const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min(size, kPiece)), &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode);
}

// One line typed on the console, as UTF-8. The buffers have their full size
// from the start and are wiped, like every copy of a password.
core::SecretText readConsoleLine(HANDLE console, const std::string& what)
{
    std::wstring wide(kMaxPasswordBytes + 2, L'\0');
    std::size_t done = 0;
    bool ended = false;
    while (!ended && done < wide.size()) {
        DWORD got = 0;
        if (!ReadConsoleW(console, wide.data() + done,
                          static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 4096)), &got, nullptr)) {
            const DWORD e = GetLastError();
            age::secureWipe(wide.data(), wide.size() * sizeof(wchar_t));
            throw CliError(systemError("Cannot read the password from", what, e));
        }
        if (got == 0)
            break;
        const auto end = std::find(wide.begin() + static_cast<std::ptrdiff_t>(done),
                                   wide.begin() + static_cast<std::ptrdiff_t>(done + got), L'\n');
        ended = end != wide.begin() + static_cast<std::ptrdiff_t>(done + got);
        done = static_cast<std::size_t>(end - wide.begin());
    }
    std::size_t length = done;
    if (length > 0 && wide[length - 1] == L'\r')
        --length;
    std::string line;
    line.reserve(3 * length + 1);
    if (length > 0) {
        line.resize(3 * length);
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), line.data(),
                                             static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(static_cast<std::size_t>(std::max(size, 0)));
    }
    age::secureWipe(wide.data(), wide.size() * sizeof(wchar_t));
    if (line.size() > kMaxPasswordBytes || (!ended && done == wide.size())) {
        core::SecretText::wipe(line);
        throw CliError("The password from " + what + " is longer than 64 KiB.");
    }
    return core::SecretText(std::move(line));
}

// The password line of a handle (readPasswordLine). A console is read as
// text, anything else as bytes.
core::SecretText readLine(HANDLE handle, const std::string& what)
{
    if (isConsole(handle))
        return readConsoleLine(handle, what);
    std::string line = readPasswordLine(what, [handle, &what](char& c) {
        DWORD got = 0;
        if (ReadFile(handle, &c, 1, &got, nullptr))
            return got == 1;
        const DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF)
            return false;  // the writer closed its end
        throw CliError(systemError("Cannot read the password from", what, e));
    });
    // Notepad may start a UTF-8 file with a byte order mark; it is no part of
    // the password.
    if (line.starts_with("\xEF\xBB\xBF")) {
        line.erase(0, 3);
    } else if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
        core::SecretText::wipe(line);
        throw CliError("The password in " + what + " is saved as UTF-16; save it as UTF-8.");
    }
    return core::SecretText(std::move(line));
}

// Echo off on the console for the lifetime of this object; typed characters
// are still read a line at a time, and Ctrl-C still ends the program.
class NoEcho {
public:
    explicit NoEcho(HANDLE console) : m_console(console)
    {
        const std::lock_guard lock(g_cleanupLock);
        if (GetConsoleMode(console, &m_saved)) {
            const DWORD quiet =
                (m_saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
            m_active = SetConsoleMode(console, quiet);
            if (m_active) {
                g_console = console;
                g_consoleSaved = m_saved;
                g_haveConsole = true;
            }
        }
    }
    ~NoEcho()
    {
        const std::lock_guard lock(g_cleanupLock);
        if (m_active)
            SetConsoleMode(m_console, m_saved);
        g_haveConsole = false;
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    HANDLE m_console;
    DWORD m_saved = 0;
    bool m_active = false;
};

void writeConsole(HANDLE console, const wchar_t* text)
{
    DWORD written = 0;
    WriteConsoleW(console, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
}

core::SecretText prompt(HANDLE input, HANDLE output, const wchar_t* text)
{
    // Echo goes off before the prompt shows, so an early answer is not echoed.
    NoEcho quiet(input);
    writeConsole(output, text);
    core::SecretText line = readConsoleLine(input, "the console");
    writeConsole(output, L"\r\n");  // the line end the silent console did not show
    return line;
}

// The file descriptors of the C runtime (0 is standard input) and, for a
// parent that passes a handle instead, inherited handles by their value.
HANDLE handleOfDescriptor(int fd)
{
    if (const intptr_t handle = _get_osfhandle(fd); handle != -1 && handle != -2)
        return reinterpret_cast<HANDLE>(handle);
    const auto handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
    SetLastError(NO_ERROR);
    if (fd == 0 || (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR))
        return INVALID_HANDLE_VALUE;
    return handle;
}

// Temporary names stay below the 255 UTF-16 units a name may have, however
// long the target's name is: its start is kept, a character never cut.
std::string shortenedForTemp(const std::string& name)
{
    std::wstring wide = win::toWide(name);
    if (wide.size() <= 200)
        return name;
    std::size_t keep = 200;
    if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF)
        --keep;
    wide.resize(keep);
    return win::toUtf8(wide);
}

std::string randomSuffix()
{
    const auto bytes = age::randomBytes16();
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The last path separator, counting the colon of a drive-relative path
// ("C:name"); npos for a bare name.
std::size_t lastSeparator(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos && path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 1;
    return slash;
}

}  // namespace

namespace {

// The size of a file on disk; none for a pipe or a device, which tell their
// size only by being read.
std::optional<std::uint64_t> diskFileSize(HANDLE file)
{
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

Handle openFile(const std::string& path)
{
    Handle file(openForReading(path));
    if (!file.valid())
        throw CliError(systemError("Cannot open", path, GetLastError()));
    if (isFolder(file.get()))
        throw CliError(path + " is a folder, not a file.");
    return file;
}

}  // namespace

std::uint64_t fileSize(const std::string& path)
{
    return diskFileSize(openFile(path).get()).value_or(0);
}

Bytes readLimited(const std::string& path, std::uint64_t limit, const std::string& tooLarge)
{
    const Handle file = openFile(path);
    return readWithin(diskFileSize(file.get()), limit, tooLarge, path,
                      [&](std::uint8_t* into, std::size_t length) -> std::size_t {
                          DWORD got = 0;
                          if (!ReadFile(file.get(), into, static_cast<DWORD>(length), &got, nullptr)) {
                              const DWORD e = GetLastError();
                              if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF)
                                  return 0;
                              throw CliError(systemError("Cannot read", path, e));
                          }
                          return got;
                      });
}

std::string baseName(const std::string& path)
{
    const std::size_t separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string folderOf(const std::string& path)
{
    const std::size_t separator = lastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool pathExists(const std::string& path)
{
    // A link counts as there even when what it points to is gone.
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void checkOutputFree(const std::string& path, bool replace)
{
    if (path == "-")
        return;
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (!replace)
        throw CliError(path + " already exists; use --force to replace it.");
    // --force replaces files only: never a folder, a link or a device.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        throw CliError(path + " is not a regular file; --force replaces regular files only.");
}

PendingOutput::PendingOutput(std::string path) : m_path(std::move(path))
{
    const std::string folder = folderOf(m_path);
    const std::string stem = folder + "." + shortenedForTemp(baseName(m_path)) + ".";
    for (int attempt = 0;; ++attempt) {
        m_temp = stem + randomSuffix();
        const std::wstring wide = widePath(m_temp);
        const std::lock_guard lock(g_cleanupLock);
        // Shared with nobody but a deleter: the control handler removes it
        // while it is still open.
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
            if (m_fd < 0) {
                CloseHandle(file);
                DeleteFileW(wide.c_str());
                throw std::bad_alloc();
            }
            g_pendingPath = wide;
            return;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS || attempt == 100)
            throw CliError(systemError("Cannot create a file in", folder.empty() ? "." : folder, e));
    }
}

PendingOutput::~PendingOutput()
{
    if (m_map)
        UnmapViewOfFile(m_map);
    if (m_fd >= 0) {
        const std::lock_guard lock(g_cleanupLock);
        _close(m_fd);
        DeleteFileW(widePath(m_temp).c_str());
        g_pendingPath.clear();
    }
}

std::uint8_t* PendingOutput::map(std::size_t size)
{
    if (size == 0)
        return &m_empty;
    // The end of file is set first: the file system allocates the space
    // then, so a full disk is an error message here rather than a fault
    // while the bytes are written through the view.
    const HANDLE file = handleOf(m_fd);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end))
        throw CliError(systemError("Cannot write", m_path, GetLastError()));
    const auto wide = static_cast<std::uint64_t>(size);
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                              static_cast<DWORD>(wide & 0xFFFFFFFFu), nullptr);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size) : nullptr;
    if (mapping)
        CloseHandle(mapping);  // the view keeps the mapping alive
    if (view == nullptr) {
        // No room in the address space for a view: keep the bytes in memory.
        m_buffer = age::makeLargeBytes(size);
        return m_buffer.data();
    }
    m_map = view;
    m_mapped = size;
    return static_cast<std::uint8_t*>(view);
}

void PendingOutput::write(std::span<const std::uint8_t> bytes)
{
    if (!writeAll(handleOf(m_fd), bytes.data(), bytes.size()))
        throw CliError(systemError("Cannot write", m_path, GetLastError()));
}

void PendingOutput::commit(bool replace)
{
    if (m_map) {
        const bool unmapped = UnmapViewOfFile(m_map);
        m_map = nullptr;
        if (!unmapped)
            throw CliError(systemError("Cannot write", m_path, GetLastError()));
    }
    if (!m_buffer.empty()) {
        write(m_buffer);
        age::secureWipe(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    const std::lock_guard lock(g_cleanupLock);
    const std::wstring temp = widePath(m_temp);
    // Like cp, gzip and age, no flush to the disk: the move makes the file
    // appear whole or not at all; durability is left to the file system.
    const bool closed = _close(m_fd) == 0;
    const DWORD closeError = GetLastError();
    m_fd = -1;
    auto fail = [&](DWORD e) {
        DeleteFileW(temp.c_str());
        g_pendingPath.clear();
        throw CliError(systemError("Cannot write", m_path, e));
    };
    if (!closed)
        fail(closeError);
    if (g_pendingPath.empty())
        fail(ERROR_OPERATION_ABORTED);  // the control handler took it away: the program is ending
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing file,
    // even one that appeared meanwhile.
    if (MoveFileExW(temp.c_str(), widePath(m_path).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        g_pendingPath.clear();
        return;
    }
    const DWORD e = GetLastError();
    if (!replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)) {
        DeleteFileW(temp.c_str());
        g_pendingPath.clear();
        throw CliError(m_path + " already exists; use --force to replace it.");
    }
    fail(e);
}

void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool replace)
{
    if (path == "-") {
        std::cout.flush();
        if (!writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), bytes.size()))
            throw CliError(systemError("Cannot write", "to standard output", GetLastError()));
        return;
    }
    PendingOutput out(path);
    out.write(bytes);
    out.commit(replace);
}

core::SecretText readPassword(const PasswordSource& source, bool confirm)
{
    if (source.file) {
        const Handle file(openForReading(*source.file));
        if (!file.valid())
            throw CliError(systemError("Cannot open", *source.file, GetLastError()));
        return readLine(file.get(), *source.file);
    }
    if (source.fd) {
        const std::string what = "descriptor " + std::to_string(*source.fd);
        const HANDLE handle = handleOfDescriptor(*source.fd);
        if (handle == INVALID_HANDLE_VALUE)
            throw CliError("Cannot read the password from " + what +
                           ": it is neither an open descriptor nor an inherited handle.");
        return readLine(handle, what);
    }

    // The console itself, also when standard input or output is redirected.
    const Handle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    const Handle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input.valid() || !output.valid() || !isConsole(input.get())) {
        throw UsageError("No terminal to ask for the password: use --passphrase-file PATH or --passphrase-fd N.");
    }
    core::SecretText password = prompt(input.get(), output.get(), L"Password: ");
    if (confirm) {
        const core::SecretText again = prompt(input.get(), output.get(), L"Confirm password: ");
        if (again.view() != password.view())
            throw CliError("The passwords do not match.");
    }
    return password;
}

void installSignalCleanup()
{
    // Ctrl-C, Ctrl-Break, the console window closed, logoff and shutdown.
    SetConsoleCtrlHandler(cleanUpOnControl, TRUE);
    // A descriptor number that is not open is answered by a message, not by
    // the C runtime ending the program.
    _set_invalid_parameter_handler([](const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {});
}

void deferInterruption()
{
    g_interrupted = false;
    g_deferring = true;
}

bool interrupted()
{
    return g_interrupted;
}

void endInterruption()
{
    g_deferring = false;
    if (g_interrupted)
        ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace ferro::cli
