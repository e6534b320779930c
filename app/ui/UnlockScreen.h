// The screen of the Unlock mode: one locked file, its password, "Unlock and
// save", and the result with the names inside a ZIP.
//
// The password lives in this screen only (never in AppController); it
// survives refreshes and language changes and is gone when the screen is
// discarded. One file dropped on the screen is taken as if it had been chosen.
#pragma once

#include "core/FileAccess.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

class ExtractPanel;
class NoticeBox;

class UnlockScreen : public QWidget {
    Q_OBJECT
public:
    explicit UnlockScreen(core::AppController& controller, QWidget* parent = nullptr);
    ~UnlockScreen() override;

    void retranslate();

protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Names of a ZIP plaintext listed under the result; the rest is counted.
    static constexpr int kListedNames = 30;

    void build();
    void refresh();
    void applyIcons();
    void setShowPassword(bool show);
    void startUnlock();
    void setReading(bool reading);

    // The flows behind the buttons; each checks after every wait that the
    // screen is still shown before it touches it.
    QCoro::Task<> chooseLockedFile();
    // The two steps a choice and a drop share: reading the picked file under
    // the limit (nullopt after a refusal; a refusal after a choice gives
    // focus back to the choose button), then handing it to the controller.
    static QCoro::Task<std::optional<core::ChosenFile>> readPicked(QPointer<UnlockScreen> self,
                                                                   core::PickedFile& picked, bool refocusChoose);
    static void takeRead(const QPointer<UnlockScreen>& self, core::AppController& controller,
                         const core::ChosenFile& file, const QString& folder);
    QCoro::Task<> takeDroppedFile(QString path);
    QCoro::Task<> unlockAndSave(QString password);

    core::AppController& m_controller;
    bool m_showPassword = false;
    // The chosen file is being read; choosing and unlocking wait for it.
    bool m_reading = false;
    // What was shown at the last refresh, so only a change scrolls the page.
    bool m_resultWasShown = false;
    bool m_busyWasShown = false;
    bool m_hadFile = false;

    QLabel* m_title = nullptr;
    QLabel* m_fileLine = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QWidget* m_readingLine = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QToolButton* m_showButton = nullptr;

    NoticeBox* m_errorNotice = nullptr;
    QProgressBar* m_busyBar = nullptr;
    QPushButton* m_unlockButton = nullptr;
    NoticeBox* m_resultNotice = nullptr;
    QLabel* m_zipHeading = nullptr;
    QLabel* m_zipNames = nullptr;
    QLabel* m_moreNames = nullptr;
    ExtractPanel* m_extractPanel = nullptr;
};

}  // namespace ferro::ui
