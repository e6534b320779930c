// File and terminal helpers of the ferrolock command: whole-file reads under
// a size limit, all-or-nothing output files, and the password sources
// (a file, a descriptor, or the terminal without echo).
#pragma once

#include "core/ValueTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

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

// The whole file; CliError when it cannot be read.
Bytes readWholeFile(const std::string& path);

// A file's bytes mapped read-only into memory: no copy and no second buffer
// for files of hundreds of megabytes. Falls back to reading the file when it
// cannot be mapped (a pipe, an empty file).
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> bytes() const { return m_view; }

private:
    void* m_map = nullptr;
    std::size_t m_mapped = 0;
    Bytes m_read;
    std::span<const std::uint8_t> m_view;
};

// The last path component ("a/b/c.txt" -> "c.txt").
std::string baseName(const std::string& path);

// The folder part with its trailing slash, or "" for a bare name.
std::string folderOf(const std::string& path);

bool pathExists(const std::string& path);

// An output file that appears only when complete: a private temporary file
// in the same folder, renamed (or, without replace, linked) over the path by
// commit(). Dropped without a trace when commit() is never reached.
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
    std::string m_path, m_temp;
    int m_fd = -1;
    void* m_map = nullptr;
    std::size_t m_mapped = 0;
    Bytes m_buffer;
    std::uint8_t m_empty = 0;
};

// Writes bytes to path so that the file appears only when complete: a
// temporary file in the same folder, then renamed over path. Without
// replace an existing path is never touched. "-" writes to standard output.
void writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// Where the password comes from.
struct PasswordSource {
    std::optional<std::string> file;
    std::optional<int> fd;
};

// The first line (without its line end) of the file or descriptor, or else
// typed on the terminal without echo; with confirm the terminal asks twice.
std::string readPassword(const PasswordSource& source, bool confirm);

// Overwrites a password held in a string.
void wipe(std::string& secret);

}  // namespace ferro::cli
