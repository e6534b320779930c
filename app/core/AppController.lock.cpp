// Locking on AppController: the chosen files, the lock with its check on a
// background worker, and the suggested name of the locked file.
#include "core/AppController.h"

#include "common/UserFacingError.h"
#include "core/FileNaming.h"
#include "core/Limits.h"
#include "core/LockJob.h"
#include "core/PasswordTools.h"
#include "core/RunInBackground.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace ferro::core {

namespace {

// Long enough for the busy state to be drawn before the heavy work starts.
constexpr std::chrono::milliseconds kBusyPaintDelay{30};

// Stored and shown as is, like every text the controller composes from limits.
QString totalLimitError()
{
    return QStringLiteral("Together the files would be larger than %1 MB, the most this device locks at once.")
        .arg(LOCK_LIMIT_BYTES / (1024 * 1024));
}

}  // namespace

void AppController::addFiles(const std::vector<ChosenFile>& newFiles)
{
    m_error.reset();
    for (const ChosenFile& file : newFiles) {
        // The limit comes before the duplicate test, with the total taken
        // afresh so it counts the files added earlier in this call.
        if (totalSize() + static_cast<std::int64_t>(file.size()) > LOCK_LIMIT_BYTES) {
            m_error = totalLimitError();
            break;
        }
        const bool duplicate = std::any_of(m_files.begin(), m_files.end(), [&](const ChosenFile& chosen) {
            return chosen.name == file.name && chosen.size() == file.size();
        });
        if (!duplicate)
            m_files.push_back(file);
    }
    m_lockResult.reset();
    emit changed();
}

void AppController::removeFileAt(int position)
{
    if (position < 0 || position >= static_cast<int>(m_files.size()))
        return;
    m_files.erase(m_files.begin() + position);
    m_lockResult.reset();
    emit changed();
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
    std::string password = m_password.toStdString();

    m_busy = true;
    m_error.reset();
    emit changed();
    co_await QCoro::sleepFor(kBusyPaintDelay);

    // A named job: GCC 12 destroys a lambda written inside a co_await
    // expression twice.
    auto job = [files = std::move(files), password = std::move(password)] { return lockJob(files, password); };
    SharedBytes locked;
    try {
        Bytes output = co_await runInBackground(std::move(job));
        locked = std::make_shared<const Bytes>(std::move(output));
    } catch (const UserFacingError& failure) {
        m_error = QString::fromStdString(failure.message());
        m_busy = false;
        emit changed();
        co_return std::nullopt;
    } catch (...) {
        m_busy = false;
        emit changed();
        throw;
    }

    // Name, size and count describe the state at the end of the run.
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
