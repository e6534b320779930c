// The root of the interface: theme, typeface, text direction, the header and
// the centred column with the Lock/Unlock switch and the screen of the mode.
//
// AppRoot keeps no state that matters: it reads AppController and the current
// language. A notification refreshes the widgets in place; a language change
// retranslates them in place, so the screens (and what is typed in them)
// survive it.
#pragma once

#include <QWidget>

#include <memory>

namespace ferro::core {
class AppController;
}
namespace ferro::engine {
class AppHost;
}

namespace ferro::ui {

class AppHeader;
class ModeSwitch;
class MessageBar;

class AppRoot : public QWidget {
    Q_OBJECT
public:
    AppRoot(core::AppController& controller, engine::AppHost& host, QWidget* parent = nullptr);
    ~AppRoot() override;

    AppHeader* header() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Parts;
    void refresh();
    void retranslate();
    void showScreenOfMode();
    void applyColours();
    bool forwardToScreen(QDropEvent* event);

    core::AppController& m_controller;
    engine::AppHost& m_host;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace ferro::ui
