// The screen of the Lock mode: the chosen files, the password with its
// strength, the name of a multi-file result, and "Lock and save".
//
// The screen reads AppController and forwards the user's actions to it. On
// every notification refresh() updates the widgets in place, so focus, cursor
// and typed text survive; retranslate() re-reads every fixed text after a
// language change without destroying anything.
#pragma once

#include <QWidget>

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

class LockScreen : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(core::AppController& controller, QWidget* parent = nullptr);
    ~LockScreen() override;

    void retranslate();

private:
    struct Parts;
    core::AppController& m_controller;
    Parts* m_parts;
};

}  // namespace ferro::ui
