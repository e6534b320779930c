// The header's language button: a menu of the seventeen interface languages
// under their own names, the current one checked. Choosing one asks the
// localization service to switch; the interface follows when it publishes.
#pragma once

#include <QToolButton>

class QActionGroup;
class QMenu;

namespace ferro::ui {

class LanguageMenu : public QToolButton {
    Q_OBJECT
public:
    explicit LanguageMenu(QWidget* parent = nullptr);

    void retranslate();
    QMenu* languages() const { return m_menu; }

private:
    void markCurrent();

    QMenu* m_menu;
    QActionGroup* m_group;
};

// Menu entries of the header are 48 logical pixels high.
inline constexpr int kMenuEntryHeight = 48;
// Styles a header menu so that each entry is kMenuEntryHeight high.
void styleHeaderMenu(QMenu* menu);

}  // namespace ferro::ui
