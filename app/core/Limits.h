// Fixed limits and work factors of locking and unlocking, and the rules that
// apply the limits to chosen files, shared by the application and the command
// line so both refuse the same files with the same words. (The most names
// listed from a ZIP plaintext, ZIP_NAME_LIMIT, sits beside listZipNames in
// LockPlaintext.h.)
#pragma once

#include "age/Age.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ferro::core {

// Largest single file, largest total of one choice and of all chosen files
// to lock: 700 MiB.
inline constexpr std::int64_t LOCK_LIMIT_BYTES = 700LL * 1024 * 1024;

// The largest locked file that may be chosen for unlocking, in the
// application and on the command line. Locking a file of LOCK_LIMIT_BYTES
// adds the payload nonce, a 16-byte tag per 64 KiB chunk and the header, so
// the limit of the input alone would refuse what this application itself
// locked; the header is given room up to 1 KiB. The plaintext stays within
// the same 700 MB.
inline constexpr std::int64_t LOCKED_FILE_LIMIT_BYTES =
    LOCK_LIMIT_BYTES + 16 + 16 * ((LOCK_LIMIT_BYTES + 64 * 1024 - 1) / (64 * 1024)) + 1024;

// Most files one use of the file dialog may return.
inline constexpr int MAX_FILES_PER_CHOICE = 500;

// Highest work factor accepted when a fresh lock is checked: the one every
// lock writes (age::kWorkFactorWritten), and nothing above it.
inline constexpr int VERIFY_MAX_WORK_FACTOR = age::kWorkFactorWritten;

// Highest work factor unlocking accepts (scrypt then needs 1 GiB).
inline constexpr int UNLOCK_MAX_WORK_FACTOR = 20;

// Permission bits of every ZIP entry written by a lock (octal 644).
inline constexpr int LOCK_ENTRY_MODE = 0644;

// A refusal of the choosing step (too many files, a file or the files
// together too large). Its message is the English source text; whoever shows
// it passes it through tr.
class LimitError : public std::runtime_error {
public:
    explicit LimitError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The limits of one choice of files to lock, applied as the files are taken
// in turn: at most MAX_FILES_PER_CHOICE files, each within perFileLimit, all
// together within totalLimit. A size reported ahead may be wrong or missing
// (a pipe, a device, a file that grows), so every read is also held to the
// limit nextRead names.
class LockChoiceLimits {
public:
    explicit LockChoiceLimits(std::int64_t perFileLimit = LOCK_LIMIT_BYTES, std::int64_t totalLimit = LOCK_LIMIT_BYTES);

    // LimitError for more than MAX_FILES_PER_CHOICE files.
    static void checkCount(std::size_t files);

    // LimitError when the size reported for the file is above the per-file limit.
    void checkReportedSize(const std::string& name, std::optional<std::int64_t> size) const;

    // The read of the next file: at most `limit` bytes, refused with
    // `refusal` when it holds more. The per-file limit applies when the size
    // is known and it is the tighter one, else what the total leaves (an
    // unknown size is held to the total alone).
    struct Read {
        std::int64_t limit;
        std::string refusal;
    };
    Read nextRead(const std::string& name, std::optional<std::int64_t> size) const;

    // Counts a file taken in; LimitError when the files together are now
    // above the total limit.
    void add(std::int64_t bytes);

private:
    std::string fileTooLarge(const std::string& name) const;
    std::string togetherTooLarge() const;

    std::int64_t m_perFileLimit;
    std::int64_t m_totalLimit;
    std::int64_t m_total = 0;
};

// The refusal of a locked file above limit.
std::string lockedFileTooLarge(std::int64_t limit = LOCKED_FILE_LIMIT_BYTES);

// Whether files already chosen (chosenBytes) and one more file stay within
// LOCK_LIMIT_BYTES, the most one lock takes; and the refusal when they do
// not, composed in English and shown as it stands.
bool withinLockLimit(std::int64_t chosenBytes, std::int64_t moreBytes);
std::string lockLimitReachedMessage();

}  // namespace ferro::core
