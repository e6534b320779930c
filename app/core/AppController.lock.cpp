// Locking on AppController: the chosen files, the lock with its check on a
// background worker, and the suggested name of the locked file.
#include "core/AppController.h"

#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/PasswordTools.h"
#include "core/SecretText.h"

#include <algorithm>
#include <string>

namespace ferro::core {

namespace {

bool sameContent(const ChosenFile& a, const ChosenFile& b)
{
    if (a.bytes == b.bytes)
        return true;
    if (!a.bytes || !b.bytes)
        return a.size() == b.size();
    return *a.bytes == *b.bytes;
}

}  // namespace

void AppController::addFiles(const std::vector<ChosenFile>& newFiles)
{
    m_error.reset();
    for (const ChosenFile& file : newFiles) {
        // The limit comes before the duplicate test, with the total taken
        // afresh so it counts the files added earlier in this call.
        if (!withinLockLimit(totalSize(), static_cast<std::int64_t>(file.size()))) {
            // Stored and shown as is, like every text the controller composes from limits.
            m_error = QString::fromStdString(lockLimitReachedMessage());
            break;
        }
        // The same file chosen twice; two different files that share a name
        // (notes.txt from two folders) are both kept.
        const bool duplicate = std::any_of(m_files.begin(), m_files.end(), [&](const ChosenFile& chosen) {
            return chosen.name == file.name && chosen.size() == file.size() && sameContent(chosen, file);
        });
        if (!duplicate)
            m_files.push_back(file);
    }
    ++m_lockInputsVersion;
    m_lockResult.reset();
    emit changed();
}

void AppController::removeFileAt(int position)
{
    if (position < 0 || position >= static_cast<int>(m_files.size()))
        return;
    m_files.erase(m_files.begin() + position);
    ++m_lockInputsVersion;
    m_lockResult.reset();
    emit changed();
}

void AppController::restoreFileAt(int position, const ChosenFile& file)
{
    const std::size_t before = m_files.size();
    addFiles({file});
    if (m_files.size() == before + 1 && position >= 0 && static_cast<std::size_t>(position) < before) {
        std::rotate(m_files.begin() + position, m_files.end() - 1, m_files.end());
        emit changed();
    }
}

bool AppController::canLock() const
{
    return !m_files.empty() && passwordStrength() != Strength::tooShort && passwordsMatch() && !m_busy;
}

QString AppController::lockedFileName() const
{
    return QString::fromStdString(core::lockedFileName(m_files, m_outputName.toStdString()));
}

QCoro::Task<std::optional<LockResult>> AppController::lock()
{
    if (!canLock())
        co_return std::nullopt;
    // The inputs are taken now, while they are the ones canLock() accepted:
    // an edit during the short wait below cannot slip a shorter password or
    // a changed list past the check.
    std::vector<ChosenFile> files = m_files;
    // Every copy of the job wipes its copy of the password when it goes.
    SecretText password(m_password.toStdString());

    // A named job: GCC 12 destroys a lambda written inside a co_await
    // expression twice. A run whose password or files changed meanwhile is
    // dropped: saving it would give a file that opens with the old password
    // or holds other files.
    std::function<Bytes()> job = [files = std::move(files), password = std::move(password)] {
        return lockJob(files, password.view());
    };
    std::optional<SharedBytes> lockedOutput = co_await runHeavyJob(std::move(job), m_lockInputsVersion);
    if (!lockedOutput)
        co_return std::nullopt;
    SharedBytes locked = std::move(*lockedOutput);

    // Unchanged inputs: name, size and count describe what was locked.
    LockResult result;
    result.outputName = lockedFileName().toStdString();
    result.bytes = std::move(locked);
    result.totalSize = totalSize();
    result.fileCount = static_cast<int>(m_files.size());
    m_lockResult = result;
    m_busy = false;
    emit changed();
    co_return result;
}

}  // namespace ferro::core
