// The system's open and save dialogs, awaited through their finished signal.
#include "ui/FileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace ferro::ui {

namespace {

// A dialog parented to the active window so it is modal to it and goes away
// with it; the coroutine deletes it when it has answered.
QPointer<QFileDialog> makeDialog(QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAcceptMode(mode);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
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
    dialog->deleteLater();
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
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> path;
    if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().constFirst();
    dialog->deleteLater();
    co_return path;
}

void ensureFileAccess()
{
    if (!core::hasFileAccess())
        core::setFileAccess(std::make_unique<SystemFileDialogs>());
}

}  // namespace ferro::ui
