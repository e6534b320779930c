// Fixed limits and work factors of locking and unlocking, shared by the
// application and the command line. (The most names listed from a ZIP
// plaintext, ZIP_NAME_LIMIT, sits beside listZipNames in LockPlaintext.h.)
#pragma once

#include <cstdint>

namespace ferro::core {

// Largest single file, largest total of one choice and of all chosen files,
// and largest locked file that may be chosen: 700 MiB.
inline constexpr std::int64_t LOCK_LIMIT_BYTES = 700LL * 1024 * 1024;

// Most files one use of the file dialog may return.
inline constexpr int MAX_FILES_PER_CHOICE = 500;

// Work factor (log2 of scrypt's N) of every lock; fixed inside ageEncrypt.
inline constexpr int WORK_FACTOR_LOCK = 18;

// Highest work factor accepted when a fresh lock is checked.
inline constexpr int VERIFY_MAX_WORK_FACTOR = 18;

// Highest work factor unlocking accepts (scrypt then needs 1 GiB).
inline constexpr int UNLOCK_MAX_WORK_FACTOR = 20;

// Permission bits of every ZIP entry written by a lock (octal 644).
inline constexpr int LOCK_ENTRY_MODE = 0644;

}  // namespace ferro::core
