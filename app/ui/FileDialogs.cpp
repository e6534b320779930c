// The system's open and save dialogs, awaited through their finished signal.
#include "ui/FileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <qcoro/qcorosignal.h>

namespace ferro::ui {

namespace {

// Qt's dialogs remember the folders and files they showed in the user's
// "QtProject" settings when they close. Nothing of what was locked or
// unlocked may stay behind. On Linux those settings are files: they are
// pointed at a folder inside the executable file, which no one can create,
// so they are never written. The application's own choice (the language)
// lives in the keychain.
void keepNoDialogHistory()
{
    static const bool done = [] {
        const QString program = QCoreApplication::applicationFilePath();
        if (!QFileInfo(program).isFile())
            return false;
        const QString nowhere = program + QStringLiteral("/no-settings");
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, nowhere);
        return true;
    }();
    (void)done;
}

// Deletes a dialog that has answered (later: it is still emitting), and on
// Windows, where Qt's settings are the registry and have no path to redirect,
// what its destructor stored there.
void discardDialog(QFileDialog* dialog)
{
#if defined(Q_OS_WIN)
    QObject::connect(dialog, &QObject::destroyed, [] {
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog"));
    });
#endif
    dialog->deleteLater();
}

// A dialog parented to the active window so it is modal to it and goes away
// with it; the coroutine deletes it when it has answered.
QPointer<QFileDialog> makeDialog(QFileDialog::AcceptMode mode)
{
    keepNoDialogHistory();
    // Never a dialog that just answered: it is deleted soon and would take
    // the new one with it.
    QWidget* parent = QApplication::activeWindow();
    while (qobject_cast<QFileDialog*>(parent))
        parent = parent->parentWidget();
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(mode);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

// Shows a dialog that picks one path and awaits it: nothing when it is
// cancelled or went away with its parent.
QCoro::Task<std::optional<QString>> choosePath(QPointer<QFileDialog> dialog)
{
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> path;
    if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().constFirst();
    discardDialog(dialog);
    co_return path;
}

}  // namespace

QCoro::Task<core::PickedFiles> SystemFileDialogs::openFiles(bool several)
{
    QPointer<QFileDialog> dialog = makeDialog(QFileDialog::AcceptOpen);
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return core::PickedFiles{};
    const QStringList paths = answer == QDialog::Accepted ? dialog->selectedFiles() : QStringList{};
    discardDialog(dialog);
    co_return core::localFiles(paths);
}

QCoro::Task<std::optional<QString>> SystemFileDialogs::chooseSavePath(const QString& suggestedName,
                                                                      const QString& folder)
{
    QPointer<QFileDialog> dialog = makeDialog(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Replacing an existing file is confirmed by the dialog itself.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    // Beside the file it came from, not in the process's working folder.
    if (!folder.isEmpty() && QDir(folder).exists())
        dialog->setDirectory(folder);
    dialog->selectFile(suggestedName);
    co_return co_await choosePath(dialog);
}

QCoro::Task<std::optional<QString>> SystemFileDialogs::chooseFolder(const QString& folder)
{
    QPointer<QFileDialog> dialog = makeDialog(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (!folder.isEmpty() && QDir(folder).exists())
        dialog->setDirectory(folder);
    co_return co_await choosePath(dialog);
}

void ensureFileAccess()
{
    if (!core::hasFileAccess())
        core::setFileAccess(std::make_unique<SystemFileDialogs>());
}

}  // namespace ferro::ui
