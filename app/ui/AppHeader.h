// The bar at the top of the page: the badge with "Ferrolock" and "by orvane",
// then the update offer, the language menu and the two header actions.
//
// From kWideHeaderMinWidth logical pixels on, the actions stand in the bar
// ("Sample" as a text button, "Start over" as an icon button); below it they
// are gathered in one "More" menu.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace ferro::engine {
class Messenger;
}

namespace ferro::ui {

class LanguageMenu;
class UpdateButton;

inline constexpr int kWideHeaderMinWidth = 980;

// One secondary action of the header. Texts are English source texts,
// translated whenever the header is (re)translated.
struct HeaderAction {
    const char* label;
    std::function<void()> action;
    QString iconName;                 // empty: shown as a text button
    const char* menuLabel = nullptr;  // shown in the "More" menu instead of label
    QString objectName;
};

class AppHeader : public QWidget {
    Q_OBJECT
public:
    AppHeader(std::vector<HeaderAction> actions, engine::Messenger& messenger, QWidget* parent = nullptr);

    void retranslate();

    QToolButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const { return m_moreMenu; }
    LanguageMenu* languageMenu() const { return m_language; }
    UpdateButton* updateButton() const { return m_update; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setWide(bool wide);
    void applyColours();

    std::vector<HeaderAction> m_actions;
    std::vector<QWidget*> m_barButtons;   // one per action, wide layout
    std::vector<QAction*> m_menuEntries;  // one per action, narrow layout
    QLabel* m_badge;
    QLabel* m_title;
    QLabel* m_maker;
    UpdateButton* m_update;
    LanguageMenu* m_language = nullptr;
    QToolButton* m_more;
    QMenu* m_moreMenu;
    bool m_wide = true;
};

}  // namespace ferro::ui
