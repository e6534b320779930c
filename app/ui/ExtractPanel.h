// Below the listing of an unlocked ZIP: "Extract files…", the progress of an
// extraction with its Cancel button, and what it made with a button that
// opens the folder.
#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

class NoticeBox;

class ExtractPanel : public QWidget {
    Q_OBJECT
public:
    ExtractPanel(core::AppController& controller, QWidget* parent);

    void retranslate();
    void refresh();

private:
    QCoro::Task<> extractFiles();

    core::AppController& m_controller;
    QPushButton* m_extractButton = nullptr;
    QWidget* m_running = nullptr;
    QLabel* m_current = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_done = nullptr;
    NoticeBox* m_doneNotice = nullptr;
    QPushButton* m_openButton = nullptr;
    bool m_doneWasShown = false;
};

}  // namespace ferro::ui
