// The real open and save dialogs leave nothing on disk: Qt's dialogs would
// keep the folders and files they showed in the user's settings. Runs as its
// own test (CMakeLists.txt) with XDG_CONFIG_HOME pointing at an empty folder.
#include "LockflowSupport.h"
#include "ScreenTestSupport.h"

#include "ui/FileDialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace ferro::testing {
namespace {

// Answers the file dialog that is open with path, again until it has closed.
void acceptNextDialog(const QString& path)
{
    QTimer::singleShot(50, [path] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                // Typed, as a person does: the listing may still be loading.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                QMetaObject::invokeMethod(dialog, "accept");
                if (!dialog->isVisible())
                    return;
            }
        }
        acceptNextDialog(path);
    });
}

QStringList filesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

TEST(DialogHistory, OpenAndSaveDialogsWriteNoSettings)
{
    const QString config = qEnvironmentVariable("FERRO_DIALOG_HISTORY_CONFIG");
    if (config.isEmpty() || qEnvironmentVariable("XDG_CONFIG_HOME") != config)
        GTEST_SKIP() << "runs as ui_screens_dialog_history, with its own settings folder";
    QDir(config).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(config));

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString picked = files.filePath(QStringLiteral("report.pdf"));
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret report");
    file.close();

    // The window the dialogs belong to.
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    ui::SystemFileDialogs dialogs;
    acceptNextDialog(picked);
    const core::PickedFiles opened = runTask(dialogs.openFiles(true));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front()->name(), QStringLiteral("report.pdf"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::setActiveWindow(&window);

    acceptNextDialog(files.filePath(QStringLiteral("report.pdf.age")));
    const std::optional<QString> saveTo =
        runTask(dialogs.chooseSavePath(QStringLiteral("report.pdf.age"), files.path()));
    ASSERT_TRUE(saveTo.has_value());
    EXPECT_TRUE(saveTo->endsWith(QStringLiteral("report.pdf.age")));

    // The dialogs write their history when they are destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(filesBelow(config).join(QStringLiteral(", ")).toStdString(), "");
}

}  // namespace
}  // namespace ferro::testing
