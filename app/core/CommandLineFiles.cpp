// Opening the files given on the command line through the same reads and
// limits as the file pickers.
#include "core/CommandLineFiles.h"

#include "core/AppController.h"
#include "core/FileAccess.h"
#include "core/Limits.h"
#include "common/Tr.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string_view>
#include <vector>

namespace ferro::core {

namespace {

constexpr std::string_view kBinaryMagic = "age-encryption.org/v1";
constexpr std::string_view kArmorMagic = "-----BEGIN AGE ENCRYPTED FILE-----";

bool startsWith(const QByteArray& head, std::string_view magic)
{
    return head.size() >= static_cast<qsizetype>(magic.size()) &&
        std::string_view(head.constData(), magic.size()) == magic;
}

// Missing files and folders are refused before anything is read; a file that
// exists but cannot be read fails in the read itself.
bool isReadableCandidate(const QString& path)
{
    if (path.isEmpty())
        return false;
    const LocalPathFacts facts = localPathFacts(path);
    return facts.exists && !facts.isDir;
}

// The refusal that names the file: the first of paths that cannot be opened
// for reading (or the first, when each opens now).
QString unreadable(const QStringList& paths)
{
    QString culprit = paths.value(0);
    for (const QString& path : paths) {
        QFile file;
        if (!isReadableCandidate(path) || !openLocalFile(file, path)) {
            culprit = path;
            break;
        }
    }
    const std::string name = localFileName(culprit).toStdString();
    return QString::fromStdString(ferro::tr(kArgumentUnreadable, {{"name", name}}));
}

}  // namespace

bool looksLikeAgeFile(const QString& path)
{
    if (QFileInfo(path).fileName().endsWith(QLatin1String(".age"), Qt::CaseInsensitive))
        return true;
    if (!localPathFacts(path).isFile)
        return false;
    QFile file;
    if (!openLocalFile(file, path))
        return false;
    const QByteArray head = file.read(static_cast<qint64>(kArmorMagic.size()));
    return startsWith(head, kBinaryMagic) || startsWith(head, kArmorMagic);
}

QCoro::Task<std::optional<QString>> openCommandLineFiles(AppController& controller, QStringList paths)
{
    if (paths.isEmpty())
        co_return std::nullopt;

    if (paths.size() == 1 && looksLikeAgeFile(paths.front())) {
        // As if "Choose locked file" had been used on the Unlock screen.
        controller.selectMode(AppMode::unlock);
        if (!isReadableCandidate(paths.front()))
            co_return unreadable(paths);
        PickedFiles picked = localFiles(paths);
        try {
            ChosenFile file = co_await readLockedFile(*picked.front(), LOCKED_FILE_LIMIT_BYTES);
            // The save dialog opens beside it, as after a choice in the window.
            chosenFolders().lockedFile = picked.front()->folder();
            controller.setLockedFile(file);
        } catch (const LimitError& refusal) {
            co_return QString::fromStdString(refusal.message());
        } catch (const std::runtime_error&) {
            co_return unreadable(paths);
        }
        co_return std::nullopt;
    }

    // As if the files had been chosen on the Lock screen: all of them or,
    // when one is refused, none.
    if (controller.mode() != AppMode::lock)
        controller.selectMode(AppMode::lock);
    // The count limit comes first, as with a choice of 501 files in the dialog.
    if (paths.size() <= MAX_FILES_PER_CHOICE) {
        for (const QString& path : paths)
            if (!isReadableCandidate(path))
                co_return unreadable({path});
    }
    std::vector<ChosenFile> chosen;
    PickedFiles picked = localFiles(paths);
    const QString folder = picked.front()->folder();
    try {
        chosen = co_await readFilesForLocking(std::move(picked), LOCK_LIMIT_BYTES, LOCK_LIMIT_BYTES);
    } catch (const LimitError& refusal) {
        co_return QString::fromStdString(refusal.message());
    } catch (const std::runtime_error&) {
        co_return unreadable(paths);
    }
    // The save dialog opens beside the first file, as after a choice in the
    // window; files added to a choice keep the folder of the first ones.
    if (!chosen.empty() && (controller.files().empty() || chosenFolders().lockSources.isEmpty()))
        chosenFolders().lockSources = folder;
    controller.addFiles(chosen);
    co_return std::nullopt;
}

}  // namespace ferro::core
