// Limits of choosing, local file reads and the all-or-nothing save.
#include "core/FileAccess.h"

#include "core/Limits.h"
#include "core/RunInBackground.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <exception>
#include <utility>

namespace ferro::core {

namespace {

constexpr std::int64_t kBytesPerMB = 1024 * 1024;

std::unique_ptr<FileAccess>& installedAccess()
{
    static std::unique_ptr<FileAccess> access;
    return access;
}

class LocalFile : public PickedFile {
public:
    explicit LocalFile(QString path) : m_path(std::move(path)) {}

    QString name() const override { return QFileInfo(m_path).fileName(); }

    std::optional<std::int64_t> size() const override
    {
        const QFileInfo info(m_path);
        if (!info.exists())
            return std::nullopt;
        return info.size();
    }

    QCoro::Task<SharedBytes> readAll() override
    {
        // The job is a named object: GCC 12 destroys a lambda written inside a
        // co_await expression twice.
        auto read = [path = m_path]() -> SharedBytes {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot open " + path.toStdString() + ": "
                                         + file.errorString().toStdString());
            // The size the file reports is read in place, without regrowing
            // the buffer (a 700 MB file must not briefly need twice that).
            const qint64 expected = std::max<qint64>(file.size(), 0);
            auto bytes = std::make_shared<Bytes>(static_cast<std::size_t>(expected));
            qint64 filled = 0;
            while (filled < expected) {
                const qint64 n = file.read(reinterpret_cast<char*>(bytes->data() + filled), expected - filled);
                if (n < 0)
                    throw std::runtime_error("cannot read " + path.toStdString() + ": "
                                             + file.errorString().toStdString());
                if (n == 0)
                    break;
                filled += n;
            }
            bytes->resize(static_cast<std::size_t>(filled));
            // A file that grew meanwhile, or reports no size, is read on to its end.
            char chunk[64 * 1024];
            for (qint64 n; (n = file.read(chunk, sizeof chunk)) != 0;) {
                if (n < 0)
                    throw std::runtime_error("cannot read " + path.toStdString() + ": "
                                             + file.errorString().toStdString());
                bytes->insert(bytes->end(), chunk, chunk + n);
            }
            return bytes;
        };
        SharedBytes bytes = co_await runInBackground(std::move(read));
        co_return bytes;
    }

private:
    QString m_path;
};

std::string megabytes(std::int64_t limit)
{
    return std::to_string(limit / kBytesPerMB);
}

}  // namespace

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

PickedFiles localFiles(const QStringList& paths)
{
    PickedFiles files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const auto& path : paths)
        files.push_back(std::make_unique<LocalFile>(path));
    return files;
}

QCoro::Task<std::vector<ChosenFile>> readFilesForLocking(PickedFiles picked,
                                                         std::int64_t perFileLimit,
                                                         std::int64_t totalLimit)
{
    if (picked.size() > static_cast<std::size_t>(MAX_FILES_PER_CHOICE))
        throw LimitError("Choose up to " + std::to_string(MAX_FILES_PER_CHOICE) + " files at a time.");

    std::vector<ChosenFile> chosen;
    chosen.reserve(picked.size());
    std::int64_t sum = 0;
    for (auto& file : picked) {
        const std::string name = file->name().toStdString();
        if (const auto size = file->size(); size && *size > perFileLimit)
            throw LimitError(name + " is larger than " + megabytes(perFileLimit) + " MB.");
        SharedBytes bytes = co_await file->readAll();
        sum += static_cast<std::int64_t>(bytes->size());
        if (sum > totalLimit)
            throw LimitError("Together the files are larger than " + megabytes(totalLimit) + " MB.");
        chosen.push_back(ChosenFile{name, std::move(bytes)});
    }
    co_return chosen;
}

QCoro::Task<ChosenFile> readLockedFile(PickedFile& picked, std::int64_t limit)
{
    if (const auto size = picked.size(); size && *size > limit)
        throw LimitError("The file is larger than " + megabytes(limit) + " MB.");
    SharedBytes bytes = co_await picked.readAll();
    co_return ChosenFile{picked.name().toStdString(), std::move(bytes)};
}

QCoro::Task<std::vector<ChosenFile>> pickFilesForLocking(std::int64_t perFileLimit,
                                                         std::int64_t totalLimit)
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
            throw std::runtime_error("cannot write " + path.toStdString() + ": "
                                     + file.errorString().toStdString());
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
            throw std::runtime_error("cannot write " + path.toStdString() + ": "
                                     + file.errorString().toStdString());
        return true;
    };
    co_await runInBackground(std::move(write));
}

QCoro::Task<bool> saveWithDialog(const std::string& suggestedName, SharedBytes bytes)
{
    const auto path = co_await fileAccess().chooseSavePath(QString::fromStdString(suggestedName));
    if (!path)
        co_return false;
    co_await writeFileAtomically(*path, std::move(bytes));
    co_return true;
}

}  // namespace ferro::core
