// Lock (plaintext, encrypt, check) and unlock jobs shared by the application
// and the command line.
#include "core/LockJob.h"

#include "age/Age.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"
#include "core/Limits.h"
#include "core/LockPlaintext.h"

#include <stdexcept>

namespace ferro::core {

namespace {

// Encrypts one plaintext and checks the result against it.
void lockBytesTo(std::span<const std::uint8_t> plaintext, std::string_view password,
                 const OutputDestination& destination)
{
    if (!age::ageEncryptCheckedTo(plaintext, password, VERIFY_MAX_WORK_FACTOR, destination))
        throw UserFacingError(tr("The locked file could not be checked. Nothing was saved."));
}

}  // namespace

Bytes lockJob(const std::vector<ChosenFile>& files, std::string_view password)
{
    Bytes locked;
    lockJobTo(files, password, age::intoBytes(locked));
    return locked;
}

void lockJobTo(const std::vector<ChosenFile>& files, std::string_view password, const OutputDestination& destination)
{
    // Must come before files.front(), which is undefined on an empty vector.
    if (files.empty())
        throw std::invalid_argument("lockJob: no files");
    if (files.size() == 1) {
        // Stands in for a file whose bytes pointer is null, which is then locked as empty
        // plaintext. Being a named object, it lets the conditional below yield a reference, so the
        // file's contents are not copied.
        static const Bytes kEmpty;
        lockBytesTo(files.front().bytes ? *files.front().bytes : kEmpty, password, destination);
        return;
    }
    // The temporary archive lives until the call returns, which keeps the span over it valid.
    lockBytesTo(buildLockPlaintext(files), password, destination);
}

UnlockedPlaintext unlockJob(std::span<const std::uint8_t> locked, std::string_view password)
{
    // A decryption error leaves here, before any listing is tried.
    UnlockedPlaintext unlocked{age::ageDecrypt(locked, password, UNLOCK_MAX_WORK_FACTOR), {}};
    // listZipNames returns an empty list for a plaintext that is no ZIP or is damaged, so a
    // listing problem does not lose the decrypted bytes.
    unlocked.zipNames = listZipNames(unlocked.bytes, ZIP_NAME_LIMIT);
    return unlocked;
}

void unlockJobTo(std::span<const std::uint8_t> locked, std::string_view password, const OutputDestination& destination)
{
    age::ageDecryptTo(locked, password, UNLOCK_MAX_WORK_FACTOR, destination);
}

}  // namespace ferro::core
