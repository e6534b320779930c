// The screen of the Unlock mode: one locked file, its password, "Unlock and
// save", and the result with the names inside a ZIP.
//
// The password lives in this screen only (never in AppController); it survives
// refreshes and language changes and is gone when the screen is discarded.
#pragma once

#include <QWidget>

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

class UnlockScreen : public QWidget {
    Q_OBJECT
public:
    explicit UnlockScreen(core::AppController& controller, QWidget* parent = nullptr);
    ~UnlockScreen() override;

    void retranslate();

private:
    struct Parts;
    core::AppController& m_controller;
    Parts* m_parts;
};

}  // namespace ferro::ui
