// Limits of choosing, local file reads and the all-or-nothing save.
#include "core/FileAccess.h"

#include "core/Limits.h"
#include "core/RunInBackground.h"

#include "ferro/engine/ArgumentText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <exception>
#include <utility>

namespace ferro::core {

namespace {

std::unique_ptr<FileAccess>& installedAccess()
{
    static std::unique_ptr<FileAccess> access;
    return access;
}

class LocalFile : public PickedFile {
public:
    explicit LocalFile(QString path) : m_path(std::move(path)) {}

    QString name() const override { return localFileName(m_path); }
    QString folder() const override { return QFileInfo(m_path).absolutePath(); }

    std::optional<std::int64_t> size() const override
    {
        const LocalPathFacts facts = localPathFacts(m_path);
        if (!facts.exists)
            return std::nullopt;
        return facts.size;
    }

    QCoro::Task<SharedBytes> readAll(std::int64_t limit) override
    {
        // The job is a named object: GCC 12 destroys a lambda written inside a
        // co_await expression twice.
        auto read = [path = m_path, limit]() -> SharedBytes {
            QFile file;
            if (!openLocalFile(file, path))
                throw std::runtime_error("cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
            // Room for what the file reports, within the limit, so a 700 MB
            // file is read in place without regrowing (and briefly doubling)
            // the buffer.
            const qint64 reported = file.isSequential() ? 0 : std::max<qint64>(file.size(), 0);
            auto bytes = std::make_shared<Bytes>(static_cast<std::size_t>(std::min<qint64>(reported, limit)));
            auto failed = [&] {
                return std::runtime_error("cannot read " + path.toStdString() + ": " +
                                          file.errorString().toStdString());
            };
            qint64 filled = 0;
            while (filled < static_cast<qint64>(bytes->size())) {
                const qint64 n = file.read(reinterpret_cast<char*>(bytes->data() + filled),
                                           static_cast<qint64>(bytes->size()) - filled);
                if (n < 0)
                    throw failed();
                if (n == 0)
                    break;
                filled += n;
            }
            bytes->resize(static_cast<std::size_t>(filled));
            // A pipe, a device or a file that grew goes on in chunks, up to one
            // byte past the limit, which tells a file at the limit from a larger one.
            char chunk[64 * 1024];
            while (filled <= limit) {
                const qint64 want = std::min<qint64>(sizeof chunk, limit + 1 - filled);
                const qint64 n = file.read(chunk, want);
                if (n < 0)
                    throw failed();
                if (n == 0)
                    break;
                bytes->insert(bytes->end(), chunk, chunk + n);
                filled += n;
            }
            if (filled > limit)
                return nullptr;
            return bytes;
        };
        SharedBytes bytes = co_await runInBackground(std::move(read));
        co_return bytes;
    }

private:
    QString m_path;
};

}  // namespace

ChosenFolders& chosenFolders()
{
    static ChosenFolders folders;
    return folders;
}

QCoro::Task<std::optional<QString>> FileAccess::chooseFolder(const QString&)
{
    co_return std::nullopt;
}

FileAccess& fileAccess()
{
    if (!installedAccess())
        throw std::logic_error("no file access installed");
    return *installedAccess();
}

bool hasFileAccess()
{
    return installedAccess() != nullptr;
}

void setFileAccess(std::unique_ptr<FileAccess> access)
{
    installedAccess() = std::move(access);
}

namespace {

#ifndef Q_OS_WIN
// Only a path with escaped bytes needs them: Qt encodes every other path as
// UTF-8, which is what it came from.
bool byBytes(const QString& path)
{
    return engine::hasEscapedBytes(path);
}
#endif

}  // namespace

LocalPathFacts localPathFacts(const QString& path)
{
    LocalPathFacts facts;
#ifndef Q_OS_WIN
    if (byBytes(path)) {
        struct stat st {};
        if (::stat(engine::argumentBytes(path).constData(), &st) != 0)
            return facts;
        facts.exists = true;
        facts.isDir = S_ISDIR(st.st_mode);
        facts.isFile = S_ISREG(st.st_mode);
        facts.size = static_cast<std::int64_t>(st.st_size);
        return facts;
    }
#endif
    const QFileInfo info(path);
    facts.exists = info.exists();
    facts.isDir = info.isDir();
    facts.isFile = info.isFile();
    facts.size = info.size();
    return facts;
}

bool openLocalFile(QFile& file, const QString& path)
{
#ifndef Q_OS_WIN
    if (byBytes(path)) {
        const int fd = ::open(engine::argumentBytes(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;  // never by the text's own encoding: that names another file
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        return false;
    }
#endif
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

QString localFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (!engine::hasEscapedBytes(name))
        return name;
    return QString::fromUtf8(engine::argumentBytes(name));  // U+FFFD for each byte that is not UTF-8
}

PickedFiles localFiles(const QStringList& paths)
{
    PickedFiles files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const auto& path : paths)
        files.push_back(std::make_unique<LocalFile>(path));
    return files;
}

QCoro::Task<std::vector<ChosenFile>> readFilesForLocking(PickedFiles picked, std::int64_t perFileLimit,
                                                         std::int64_t totalLimit)
{
    LockChoiceLimits::checkCount(picked.size());
    LockChoiceLimits limits(perFileLimit, totalLimit);
    std::vector<ChosenFile> chosen;
    chosen.reserve(picked.size());
    for (auto& file : picked) {
        const std::string name = file->name().toStdString();
        const auto size = file->size();
        limits.checkReportedSize(name, size);
        // The read itself stops at the limit that applies: what the platform
        // reported may be wrong.
        const LockChoiceLimits::Read read = limits.nextRead(name, size);
        SharedBytes bytes = co_await file->readAll(read.limit);
        if (!bytes)
            throw LimitError(read.refusal);
        limits.add(static_cast<std::int64_t>(bytes->size()));
        chosen.push_back(ChosenFile{name, std::move(bytes)});
    }
    co_return chosen;
}

QCoro::Task<ChosenFile> readLockedFile(PickedFile& picked, std::int64_t limit)
{
    if (const auto size = picked.size(); size && *size > limit)
        throw LimitError(lockedFileTooLarge(limit));
    SharedBytes bytes = co_await picked.readAll(limit);
    if (!bytes)
        throw LimitError(lockedFileTooLarge(limit));
    co_return ChosenFile{picked.name().toStdString(), std::move(bytes)};
}

QCoro::Task<std::vector<ChosenFile>> pickFilesForLocking(std::int64_t perFileLimit, std::int64_t totalLimit)
{
    PickedFiles picked = co_await fileAccess().openFiles(true);
    co_return co_await readFilesForLocking(std::move(picked), perFileLimit, totalLimit);
}

QCoro::Task<std::optional<ChosenFile>> pickLockedFile(std::int64_t limit)
{
    PickedFiles picked = co_await fileAccess().openFiles(false);
    if (picked.empty())
        co_return std::nullopt;
    co_return co_await readLockedFile(*picked.front(), limit);
}

QCoro::Task<void> writeFileAtomically(QString path, SharedBytes bytes)
{
    // The write runs off the interface thread: hundreds of megabytes take seconds.
    auto write = [path = std::move(path), bytes = std::move(bytes)]() {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
        const char* data = reinterpret_cast<const char*>(bytes->data());
        qint64 left = static_cast<qint64>(bytes->size());
        while (left > 0) {
            const qint64 n = file.write(data, left);
            if (n <= 0)
                break;
            data += n;
            left -= n;
        }
        // commit() renames over the target only when every write succeeded;
        // otherwise the temporary file is removed and the old file stays.
        if (left > 0 || !file.commit())
            throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
        return true;
    };
    co_await runInBackground(std::move(write));
}

QCoro::Task<bool> saveWithDialog(const std::string& suggestedName, SharedBytes bytes, QString folder)
{
    const auto path = co_await fileAccess().chooseSavePath(QString::fromStdString(suggestedName), folder);
    if (!path)
        co_return false;
    co_await writeFileAtomically(*path, std::move(bytes));
    co_return true;
}

}  // namespace ferro::core
