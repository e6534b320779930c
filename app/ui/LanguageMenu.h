// The header's language button: a menu of the seventeen interface languages
// under their own names, the current one checked. Choosing one asks the
// localization service to switch; the interface follows when it publishes.
#pragma once

#include <QToolButton>

class QActionGroup;
class QMenu;

namespace ferro::ui {

// Menu entries of the header are 48 logical pixels high.
inline constexpr int kMenuEntryHeight = 48;

class LanguageMenu : public QToolButton {
    Q_OBJECT
public:
    explicit LanguageMenu(QWidget* parent = nullptr);

    void retranslate();
    QMenu* languages() const { return m_menu; }

private:
    void markCurrent();
    // Entries as high as fits the screen in one column, kMenuEntryHeight at most.
    void fitToScreen();

    QMenu* m_menu;
    QActionGroup* m_group;
    int m_entryHeight = kMenuEntryHeight;
};

// Styles a header menu so that each entry is entryHeight high.
void styleHeaderMenu(QMenu* menu, int entryHeight = kMenuEntryHeight);

}  // namespace ferro::ui
