// Unlocking on AppController: the chosen locked file with its early header
// check, the decryption and the listing of a ZIP plaintext on a background
// worker, and the suggested name of the unlocked file.
#include "core/AppController.h"

#include "age/Age.h"
#include "common/UserFacingError.h"
#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/LockPlaintext.h"
#include "core/SecretText.h"

#include <memory>
#include <string>
#include <vector>

namespace ferro::core {

void AppController::setLockedFile(const ChosenFile& file)
{
    ++m_unlockInputsVersion;
    m_error.reset();
    m_unlockResult.reset();
    m_extracted.reset();
    int workFactor = 0;
    try {
        // Only the header is read: a damaged file or a work factor this device
        // cannot afford is reported before a password is typed.
        const Bytes& bytes = file.bytes ? *file.bytes : Bytes{};
        workFactor = age::readWorkFactor(bytes);
    } catch (const UserFacingError& failure) {
        m_lockedFile.reset();
        m_error = QString::fromStdString(failure.message());
        emit changed();
        return;
    }
    m_lockedFile = file;
    if (workFactor > UNLOCK_MAX_WORK_FACTOR)
        m_error = QString::fromStdString(age::highWorkFactorMessage(workFactor));
    emit changed();
}

QCoro::Task<std::optional<UnlockResult>> AppController::unlock(const QString& password)
{
    if (!m_lockedFile || password.isEmpty())
        co_return std::nullopt;
    SharedBytes locked = m_lockedFile->bytes;
    // Every copy of the job wipes its copy of the password when it goes.
    SecretText secret(password.toStdString());

    // A named job: GCC 12 destroys a lambda written inside a co_await
    // expression twice. The ZIP listing runs in it too, off this thread; its
    // names come back beside the plaintext.
    auto zipNames = std::make_shared<std::vector<std::string>>();
    std::function<Bytes()> job = [locked = std::move(locked), secret = std::move(secret), zipNames] {
        UnlockedPlaintext unlocked = unlockJob(*locked, secret.view());
        *zipNames = std::move(unlocked.zipNames);
        return std::move(unlocked.bytes);
    };
    // A run during which another file was chosen (or the session started
    // over) is dropped: its plaintext belongs to a file no longer shown.
    std::optional<SharedBytes> plaintextOutput = co_await runHeavyJob(std::move(job), m_unlockInputsVersion);
    if (!plaintextOutput)
        co_return std::nullopt;
    SharedBytes plaintext = std::move(*plaintextOutput);

    UnlockResult result;
    result.zipNames = std::move(*zipNames);
    result.outputName = unlockedFileName().toStdString();
    result.bytes = std::move(plaintext);
    m_unlockResult = result;
    m_extracted.reset();
    m_busy = false;
    emit changed();
    co_return result;
}

QString AppController::unlockedFileName() const
{
    return QString::fromStdString(core::unlockedFileName(m_lockedFile ? m_lockedFile->name : std::string()));
}

}  // namespace ferro::core
