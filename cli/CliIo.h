// File and terminal helpers of the ferrolock command: whole-file reads under
// a size limit, all-or-nothing output files that signals do not leave behind,
// the password sources (a file, a descriptor, or the terminal without echo)
// and names made safe for the terminal.
#pragma once

#include "core/SecretText.h"
#include "core/ValueTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro::cli {

using core::Bytes;

// A failure whose message is shown as is and ends the program with status 1.
class CliError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that cannot be followed; status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The size of the file at path; CliError when it cannot be opened.
std::uint64_t fileSize(const std::string& path);

// The whole file, device or pipe, read (never mapped: a file cut short while
// mapped would end the program with SIGBUS). More than limit bytes raise
// CliError(tooLarge) without reading further; a regular file that gets
// shorter while it is read raises a read error.
Bytes readLimited(const std::string& path, std::uint64_t limit, const std::string& tooLarge);

// The last path component ("a/b/c.txt" -> "c.txt").
std::string baseName(const std::string& path);

// The folder part with its trailing slash, or "" for a bare name.
std::string folderOf(const std::string& path);

bool pathExists(const std::string& path);

// Fails early, before the slow key derivation, when the output may not be
// written: without replace when path exists, with replace when it names
// anything but a regular file (a device, a pipe, a folder, a link), which
// --force never replaces. "-" (standard output) always passes.
void checkOutputFree(const std::string& path, bool replace);

// An output file that appears only when complete. Where the file system
// allows, the file has no name until commit() links it in place, so nothing
// is left behind however the program ends (SIGKILL included); elsewhere it
// is a private temporary file with a short hidden name in the same folder,
// moved to the path by commit() and removed when the program is ended by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT (see installSignalCleanup). Either way
// any name the file system accepts works. Without replace an existing path
// is never touched, also on file systems without hard links; with replace
// only a regular file is replaced, and it keeps its permission bits. A new
// file is readable and writable by its owner only (0600 less the umask).
class PendingOutput {
public:
    explicit PendingOutput(std::string path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Room for exactly size bytes inside the file itself (its space reserved
    // first), so a large result is written once, straight into the file.
    std::uint8_t* map(std::size_t size);
    void write(std::span<const std::uint8_t> bytes);
    void commit(bool replace);

private:
    void openNamedTemp();
    void copyToNamedTemp();
    bool publishUnnamed(bool replace);
    void publishNamed(bool replace);
    void closeCommitted();

    std::string m_path;
    std::string m_temp;  // empty while the file has no name
    int m_fd = -1;
    void* m_map = nullptr;
    std::size_t m_mapped = 0;
    Bytes m_buffer;
    std::uint8_t m_empty = 0;
};

// Writes bytes to path through a PendingOutput, so that the file appears
// only when complete. "-" writes to standard output.
void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// Where the password comes from.
struct PasswordSource {
    std::optional<std::string> file;
    std::optional<int> fd;
};

// The longest password line read from a file, a descriptor or the terminal.
inline constexpr std::size_t kMaxPasswordBytes = 64 * 1024;

// The first line (without its line end) of the file or descriptor, or else
// typed on the terminal without echo; with confirm the terminal asks twice.
// Every buffer the password passed through is wiped; a line longer than
// kMaxPasswordBytes raises CliError.
core::SecretText readPassword(const PasswordSource& source, bool confirm);

// Installs the handlers that, when the program is ended by SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, remove a pending output file and give the terminal its
// echo back before the signal takes its usual course; signals ignored by the
// caller (nohup) stay ignored. SIGXFSZ is ignored, so a file size limit
// (ulimit -f) becomes a write error.
void installSignalCleanup();

// While a long job that can clean up after itself runs (an extraction), the
// cleanup signals only raise a flag: interrupted() reports it and the job
// stops and removes what it made; endInterruption() then ends the program by
// the signal that came, if one did, as it would have ended without the job.
void deferInterruption();
bool interrupted();
void endInterruption();

// A name from an archive made safe for the terminal, one name on one line:
// control characters, backslashes, bytes that are not UTF-8 and the Unicode
// controls that reorder or break lines are shown as \xNN or \uNNNN escapes.
std::string printableName(std::string_view name);

}  // namespace ferro::cli
