// The window's keyboard shortcuts, with the platform's usual keys: Ctrl+O
// chooses files (or the locked file), Ctrl+1 and Ctrl+2 switch to Lock and
// Unlock, Ctrl+Q quits, F1 lists them. Tooltips name the keys.
#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QWidget;

namespace ferro::ui {

inline const QKeySequence kChooseKeys{QStringLiteral("Ctrl+O")};
inline const QKeySequence kLockModeKeys{QStringLiteral("Ctrl+1")};
inline const QKeySequence kUnlockModeKeys{QStringLiteral("Ctrl+2")};
inline const QKeySequence kQuitKeys{QStringLiteral("Ctrl+Q")};
inline const QKeySequence kShortcutListKeys{QStringLiteral("F1")};

// "text (keys)", the keys as the platform writes them.
QString withKeys(const QString& text, const QKeySequence& keys);

struct ShortcutActions {
    std::function<void()> choose;
    std::function<void()> lockMode;
    std::function<void()> unlockMode;
};

// Installs the shortcuts on window (any widget of it; they work while the
// window is active) and runs the given actions; quitting closes the window.
void installShortcuts(QWidget* window, ShortcutActions actions);

// The list of shortcuts in a window-modal dialog over parent's window.
void showShortcutList(QWidget* parent);

}  // namespace ferro::ui
