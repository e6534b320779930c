// AppController's shared state: mode, session, passwords, the sample file and
// the heavy-job runner that locking and unlocking use.
#include "core/AppController.h"

#include "common/UserFacingError.h"
#include "core/RunInBackground.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include <string_view>

namespace ferro::core {

namespace {

// Three lines, each ended by a line feed; the IBAN is a well-known example
// number of 24 characters, not a real account.
constexpr std::string_view kSampleText = "Account: 0123 4567 8901\n"
                                         "IBAN: ES9121000418450200051332\n"
                                         "This is a sample file.\n";
static_assert(kSampleText.size() == 78);

// Stored and shown as is: it names the sample in English on purpose.
constexpr const char* kSampleNotice = "Sample file added. Choose a password and lock it.";

}  // namespace

AppController::AppController(QObject* parent) : QObject(parent) {}

AppController::~AppController() = default;

ChosenFile AppController::sampleFile()
{
    return ChosenFile{
        "bank-details.txt",
        std::make_shared<const Bytes>(kSampleText.begin(), kSampleText.end()),
    };
}

void AppController::selectMode(AppMode mode)
{
    m_mode = mode;
    m_notice.reset();
    m_error.reset();
    emit changed();
}

void AppController::clearSession()
{
    ++m_lockInputsVersion;
    ++m_unlockInputsVersion;
    m_files.clear();
    m_lockedFile.reset();
    m_confirmPassword.clear();
    m_password.clear();
    m_lockResult.reset();
    m_unlockResult.reset();
    m_extracted.reset();
    m_notice.reset();
    m_error.reset();
}

void AppController::startOver()
{
    clearSession();
    emit changed();
}

void AppController::loadSample()
{
    // One notification for the whole change, not startOver's and then ours.
    clearSession();
    m_mode = AppMode::lock;
    m_files.push_back(sampleFile());
    m_notice = QString::fromLatin1(kSampleNotice);
    emit changed();
}

void AppController::setPasswords(const QString& password, const QString& confirmation)
{
    m_password = password;
    m_confirmPassword = confirmation;
    ++m_lockInputsVersion;
    m_lockResult.reset();
    emit changed();
}

void AppController::reportSaveFailure(const QString& message)
{
    m_error = message;
    emit changed();
}

void AppController::dropStaleRun()
{
    m_busy = false;
    emit changed();
}

std::int64_t AppController::totalSize() const
{
    std::int64_t total = 0;
    for (const ChosenFile& file : m_files)
        total += static_cast<std::int64_t>(file.size());
    return total;
}

bool AppController::passwordsMatch() const
{
    return m_password == m_confirmPassword;
}

QCoro::Task<std::optional<SharedBytes>> AppController::runHeavyJob(std::function<Bytes()> job,
                                                                   const std::uint64_t& inputsVersion)
{
    // Long enough for the busy state to be drawn before the work starts.
    constexpr std::chrono::milliseconds kBusyPaintDelay{30};
    const std::uint64_t inputsAtStart = inputsVersion;

    m_busy = true;
    m_error.reset();
    emit changed();
    co_await QCoro::sleepFor(kBusyPaintDelay);

    try {
        Bytes output = co_await runInBackground(std::move(job));
        if (inputsVersion != inputsAtStart) {
            dropStaleRun();
            co_return std::nullopt;
        }
        co_return std::make_shared<const Bytes>(std::move(output));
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
}

}  // namespace ferro::core
