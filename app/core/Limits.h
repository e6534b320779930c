// Fixed limits and work factors of locking and unlocking, shared by the
// application and the command line. (The most names listed from a ZIP
// plaintext, ZIP_NAME_LIMIT, sits beside listZipNames in LockPlaintext.h.)
#pragma once

#include "age/Age.h"

#include <cstdint>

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

}  // namespace ferro::core
