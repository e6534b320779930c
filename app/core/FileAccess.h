// Choosing files to read and a place to save, behind a small interface.
//
// The product answers with the system's open and save dialogs (ui/FileDialogs);
// tests install a substitute that picks prepared files and confirms a path.
// The limits of choosing (core/Limits.h) are applied here to what the
// dialogs and drops return, and the all-or-nothing write lives here, once.
#pragma once

#include "core/Limits.h"
#include "core/ValueTypes.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferro::core {

// One file the dialog returned, not read yet.
class PickedFile {
public:
    virtual ~PickedFile() = default;
    // The name without folder, as the dialog reports it.
    virtual QString name() const = 0;
    // The folder that holds the file, so a save can be offered beside it;
    // empty when the file does not come from the file system.
    virtual QString folder() const { return {}; }
    // The size as the platform reports it; none when it cannot tell.
    virtual std::optional<std::int64_t> size() const = 0;
    // The whole content, read without blocking the interface thread, or
    // null when it holds more than limit bytes: reading stops there, so a
    // pipe, a device or a file that grows while it is read cannot exhaust
    // memory. Raises when the file cannot be read.
    virtual QCoro::Task<SharedBytes> readAll(std::int64_t limit) = 0;
};

using PickedFiles = std::vector<std::unique_ptr<PickedFile>>;

class FileAccess {
public:
    virtual ~FileAccess() = default;
    // The system's open dialog for any type of file, several at once when
    // `several` is set. Empty when the user cancels.
    virtual QCoro::Task<PickedFiles> openFiles(bool several) = 0;
    // The system's save dialog with the suggested name, opened in folder
    // (empty: where the dialog likes); it asks before an existing file is
    // replaced. None when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(const QString& suggestedName, const QString& folder) = 0;
    // The system's folder dialog, opened in folder (empty: where the dialog
    // likes). None when the user cancels, and from access that has no dialog.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(const QString& folder);
};

// The installed implementation. setFileAccess replaces it (tests install
// substitutes); until something is installed, fileAccess() raises.
// The folders of the files chosen last, so the save dialogs open beside
// them: the files to lock and the locked file. Empty when unknown (the
// sample, a file that did not come from the file system). Set by the screens'
// choices and drops and by the files of the command line.
struct ChosenFolders {
    QString lockSources;
    QString lockedFile;
};
ChosenFolders& chosenFolders();

FileAccess& fileAccess();
bool hasFileAccess();
void setFileAccess(std::unique_ptr<FileAccess> access);

// Files on the local file system, e.g. the paths a dialog or a drop returned.
PickedFiles localFiles(const QStringList& paths);

// A local path's facts and its opening, by the path's bytes: a name the
// system gave as bytes that are not UTF-8 (held in the text as U+DC80 to
// U+DCFF, see ferro/engine/ArgumentText.h) is found and opened too.
struct LocalPathFacts {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;  // a regular file
    std::int64_t size = 0;
};
LocalPathFacts localPathFacts(const QString& path);
// Opens path for reading into file; false (with file's error) when it cannot.
bool openLocalFile(QFile& file, const QString& path);
// The name without folder, for showing: bytes that are not UTF-8 show as U+FFFD.
QString localFileName(const QString& path);

// The limits of choosing files to lock (LockChoiceLimits), applied to what
// was picked: more than 500 files, one file above perFileLimit or all of
// them together above totalLimit raise LimitError, and nothing is returned.
QCoro::Task<std::vector<ChosenFile>> readFilesForLocking(PickedFiles picked, std::int64_t perFileLimit,
                                                         std::int64_t totalLimit);

// One locked file: refused with LimitError when its known size is above limit.
QCoro::Task<ChosenFile> readLockedFile(PickedFile& picked, std::int64_t limit);

// The open dialog followed by the reads above.
QCoro::Task<std::vector<ChosenFile>> pickFilesForLocking(std::int64_t perFileLimit, std::int64_t totalLimit);
QCoro::Task<std::optional<ChosenFile>> pickLockedFile(std::int64_t limit);

// Writes the whole array to path, or nothing: the file at path is replaced
// only once every byte was written. Runs off the interface thread; raises
// std::runtime_error when the file cannot be written.
QCoro::Task<void> writeFileAtomically(QString path, SharedBytes bytes);

// The save dialog with the suggested name, opened in folder when one is
// given, then the write. True when the file was written, false when the user
// cancelled; a failed write raises.
QCoro::Task<bool> saveWithDialog(const std::string& suggestedName, SharedBytes bytes, QString folder = QString());

}  // namespace ferro::core
