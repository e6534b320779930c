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

Bytes lockBytes(std::span<const std::uint8_t> plaintext, std::string_view password)
{
    std::optional<Bytes> locked = age::ageEncryptChecked(plaintext, password, VERIFY_MAX_WORK_FACTOR);
    if (!locked)
        throw UserFacingError(tr("The locked file could not be checked. Nothing was saved."));
    return std::move(*locked);
}

Bytes lockJob(const std::vector<ChosenFile>& files, std::string_view password)
{
    if (files.empty())
        throw std::invalid_argument("lockJob: no files");
    if (files.size() == 1) {
        static const Bytes kEmpty;
        return lockBytes(files.front().bytes ? *files.front().bytes : kEmpty, password);
    }
    return lockBytes(buildLockPlaintext(files), password);
}

Bytes unlockJob(std::span<const std::uint8_t> locked, std::string_view password)
{
    return age::ageDecrypt(locked, password, UNLOCK_MAX_WORK_FACTOR);
}

void unlockJobTo(std::span<const std::uint8_t> locked, std::string_view password,
                 const std::function<std::uint8_t*(std::size_t)>& destination)
{
    age::ageDecryptTo(locked, password, UNLOCK_MAX_WORK_FACTOR, destination);
}

}  // namespace ferro::core
