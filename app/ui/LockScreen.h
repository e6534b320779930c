// The screen of the Lock mode: the chosen files, the password with its
// strength, the name of a multi-file result, and "Lock and save".
//
// The screen reads AppController and forwards the user's actions to it. On
// every notification refresh() updates the widgets in place, so focus, cursor
// and typed text survive; retranslate() re-reads every fixed text after a
// language change without destroying anything. Files dropped on the screen
// are taken as if they had been chosen in the dialog.
#pragma once

#include "core/FileAccess.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

class FileList;
class NoticeBox;

class LockScreen : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(core::AppController& controller, QWidget* parent = nullptr);
    ~LockScreen() override;

    void retranslate();

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    QFrame* buildFilesCard();
    QFrame* buildPasswordCard();
    void buildActionArea(QVBoxLayout* layout);
    void refresh();
    void applyIcons();
    void setShowPassword(bool show);
    void passwordsEdited();
    void makeStrongPassword();
    void setReading(bool reading);
    // Rows are made as files come, after the controls below them: Tab puts
    // their Remove buttons back in reading order, before the name field.
    void orderTabs();
    // Remove with the message that offers Undo.
    void removeFile(int position);
    // Enter in a password field: "Lock and save" when it could be pressed.
    void lockOnEnter();
    // After files were chosen: the first field that still needs typing, or
    // "Lock and save" when nothing does.
    void focusNextStep();

    // The flows behind the buttons. Each checks after every wait that the
    // screen is still shown before it touches it.
    QCoro::Task<> chooseFilesToLock();
    // The two steps a choice and a drop share: reading what was picked under
    // the limits (nullopt after a refusal; a refusal after a choice gives
    // focus back to the choose button), then adding it to the controller.
    static QCoro::Task<std::optional<std::vector<core::ChosenFile>>> readPicked(QPointer<LockScreen> self,
                                                                                core::PickedFiles picked,
                                                                                bool refocusChoose);
    static void addRead(const QPointer<LockScreen>& self, core::AppController& controller,
                        const std::vector<core::ChosenFile>& chosen, const QString& folder);
    QCoro::Task<> addDroppedFiles(QStringList paths);
    QCoro::Task<> lockAndSave();
    QCoro::Task<> copyPassword();

    core::AppController& m_controller;
    bool m_showPassword = false;
    // Chosen files are being read; choosing and locking wait for it.
    bool m_reading = false;
    // What was shown at the last refresh, so only a change scrolls the page.
    bool m_resultWasShown = false;
    bool m_busyWasShown = false;
    bool m_hadFiles = false;
    qsizetype m_orderedRemoveButtons = 0;

    QLabel* m_filesTitle = nullptr;
    QLabel* m_filesHint = nullptr;
    FileList* m_fileList = nullptr;
    QWidget* m_nameRow = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_nameField = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QWidget* m_readingLine = nullptr;

    QLabel* m_passwordTitle = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QToolButton* m_showButton = nullptr;
    QProgressBar* m_strengthBar = nullptr;
    QLabel* m_strengthLabel = nullptr;
    QLabel* m_confirmLabel = nullptr;
    QLineEdit* m_confirmField = nullptr;
    QLabel* m_mismatchLabel = nullptr;
    QPushButton* m_generateButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    NoticeBox* m_keepSafeNotice = nullptr;

    NoticeBox* m_errorNotice = nullptr;
    NoticeBox* m_sampleNotice = nullptr;
    QProgressBar* m_busyBar = nullptr;
    QLabel* m_busyLabel = nullptr;
    QPushButton* m_lockButton = nullptr;
    NoticeBox* m_resultNotice = nullptr;
};

}  // namespace ferro::ui
