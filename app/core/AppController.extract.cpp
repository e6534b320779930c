// Extracting the unlocked ZIP on AppController: the extraction runs on a
// background worker; its progress comes back to this thread at most once
// per turn of the event loop, and a cancel reaches it through a flag.
#include "core/AppController.h"

#include "common/Tr.h"
#include "common/UserFacingError.h"
#include "core/Extract.h"
#include "core/RunInBackground.h"
#include "ferro/engine/ArgumentText.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <filesystem>
#include <mutex>

namespace ferro::core {

namespace {

// A folder the dialog gave, as the file system names it: on Linux by its
// bytes (a name that is not UTF-8 arrives with its bytes escaped).
std::filesystem::path localPath(const QString& folder)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(folder.toStdWString());
#else
    const QByteArray bytes =
        engine::hasEscapedBytes(folder) ? engine::argumentBytes(folder) : QFile::encodeName(folder);
    return std::filesystem::path(bytes.toStdString());
#endif
}

// What the worker hands to the interface thread.
struct ProgressMailbox {
    std::mutex mutex;
    ExtractProgress latest;
    bool posted = false;
};

}  // namespace

QCoro::Task<> AppController::extract(QString parentFolder)
{
    if (m_busy || !m_unlockResult || !m_unlockResult->bytes || !m_lockedFile)
        co_return;
    SharedBytes plaintext = m_unlockResult->bytes;
    ExtractRequest request;
    request.parent = localPath(parentFolder);
    request.folderName = extractFolderName(m_lockedFile->name);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto mailbox = std::make_shared<ProgressMailbox>();
    QPointer<AppController> self(this);
    request.progress = [cancel, mailbox, self](const ExtractProgress& progress) {
        const std::lock_guard lock(mailbox->mutex);
        mailbox->latest = progress;
        if (!mailbox->posted) {
            mailbox->posted = true;
            QMetaObject::invokeMethod(
                self.data(),
                [self, mailbox] {
                    if (!self || !self->m_extraction)
                        return;
                    const std::lock_guard lock(mailbox->mutex);
                    mailbox->posted = false;
                    const ExtractProgress& latest = mailbox->latest;
                    self->m_extraction = ExtractionProgress{
                        QString::fromStdString(latest.name),
                        latest.totalBytes ? double(latest.doneBytes) / double(latest.totalBytes) : 1.0};
                    emit self->changed();
                },
                Qt::QueuedConnection);
        }
        return !cancel->load();
    };

    m_cancelExtraction = cancel;
    m_busy = true;
    m_error.reset();
    m_notice.reset();
    m_extracted.reset();
    m_extraction = ExtractionProgress{};
    emit changed();

    // A named job: GCC 12 destroys a lambda written inside a co_await
    // expression twice.
    std::function<ExtractResult()> job = [plaintext, request] { return extractZip(*plaintext, request); };
    std::optional<ExtractResult> result;
    try {
        result = co_await runInBackground(std::move(job));
    } catch (const ExtractCancelled&) {
        m_notice = QString::fromStdString(ferro::tr("Extraction cancelled; nothing was kept."));
    } catch (const UserFacingError& failure) {
        m_error = QString::fromStdString(failure.message());
    } catch (const std::filesystem::filesystem_error& failure) {
        m_error = QString::fromStdString(failure.what());
    }
    if (!self)
        co_return;
    m_extraction.reset();
    m_cancelExtraction.reset();
    m_busy = false;
    if (result) {
        const std::u8string folder = result->folder.u8string();
        m_extracted = Extracted{
            QString::fromUtf8(reinterpret_cast<const char*>(folder.data()), static_cast<qsizetype>(folder.size())),
            static_cast<int>(result->files.size())};
    }
    emit changed();
}

void AppController::cancelExtraction()
{
    if (m_cancelExtraction)
        m_cancelExtraction->store(true);
}

}  // namespace ferro::core
