// The background jobs of locking and unlocking, as pure functions over bytes
// and a password: the application runs them on its worker, the command line
// calls them directly.
#pragma once

#include "core/ValueTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::core {

// The lock job: one file is locked as it is, several as the ZIP archive of
// buildLockPlaintext. files must not be empty. The plaintext is encrypted
// with the password and the result checked by decrypting it again (work
// factor at most VERIFY_MAX_WORK_FACTOR) and comparing it with the input:
// UserFacingError("The locked file could not be checked. Nothing was
// saved.") when they differ; errors of the age layer pass unchanged.
Bytes lockJob(const std::vector<ChosenFile>& files, std::string_view password);

// lockJob with the locked file written where destination says (called once,
// with its size); the same checks and errors.
void lockJobTo(const std::vector<ChosenFile>& files, std::string_view password, const OutputDestination& destination);

// What the unlock job gives: the plaintext and, when it is a ZIP archive, the
// names of its files (listZipNames).
struct UnlockedPlaintext {
    Bytes bytes;
    std::vector<std::string> zipNames;
};

// The unlock job: the plaintext, with every part checked and work factors up
// to UNLOCK_MAX_WORK_FACTOR accepted, and its listing, so that no work on
// the plaintext is left for the interface thread.
UnlockedPlaintext unlockJob(std::span<const std::uint8_t> locked, std::string_view password);

// The unlock job with the plaintext written where destination says (called
// with its size once the password proved right); wiped there on a failure.
void unlockJobTo(std::span<const std::uint8_t> locked, std::string_view password, const OutputDestination& destination);

}  // namespace ferro::core
