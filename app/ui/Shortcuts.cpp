// The window's keyboard shortcuts and the dialog that lists them.
#include "ui/Shortcuts.h"

#include "services/Localization.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace ferro::ui {

// Binds the window's key sequences to callbacks and builds the dialog that lists them.
// installShortcuts takes three actions from the caller and adds quitting and the list itself;
// showShortcutList prints the same key constants, so a changed constant shows up in both. withKeys
// is separate from both and makes labels such as "Lock (Ctrl+1)".
QString withKeys(const QString& text, const QKeySequence& keys)
{
    return text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

void installShortcuts(QWidget* window, ShortcutActions actions)
{
    // The shortcut is a child of window and goes away with it. The caller has to fill all three
    // actions: an empty std::function throws when its keys are pressed.
    const auto add = [window](const QKeySequence& keys, std::function<void()> run) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, std::move(run));
    };
    add(kChooseKeys, std::move(actions.choose));
    add(kLockModeKeys, std::move(actions.lockMode));
    add(kUnlockModeKeys, std::move(actions.unlockMode));
    // window may be a widget deep inside, so the close goes to its top-level window.
    add(kQuitKeys, [window] { window->window()->close(); });
    add(kShortcutListKeys, [window] { showShortcutList(window); });
}

void showShortcutList(QWidget* parent)
{
    auto* dialog = new QDialog(parent->window());
    dialog->setObjectName(QStringLiteral("shortcutList"));
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(ferro::tr("Keyboard shortcuts"));
    dialog->setLayoutDirection(parent->layoutDirection());
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QFormLayout;
    list->setHorizontalSpacing(24);
    // The order here is the order on screen. Undo uses Qt's standard key and is only listed;
    // installShortcuts does not bind it.
    const std::pair<QKeySequence, QString> rows[] = {
        {kChooseKeys, ferro::tr("Choose files")},
        {kLockModeKeys, ferro::tr("Lock")},
        {kUnlockModeKeys, ferro::tr("Unlock")},
        {QKeySequence(QKeySequence::Undo), ferro::tr("Undo")},
        {kShortcutListKeys, ferro::tr("Keyboard shortcuts")},
        {kQuitKeys, ferro::tr("Quit")},
    };
    for (const auto& [keys, text] : rows) {
        auto* key = new QLabel(keys.toString(QKeySequence::NativeText), dialog);
        QFont bold = key->font();
        bold.setBold(true);
        key->setFont(bold);
        auto* what = new QLabel(text, dialog);
        what->setTextFormat(Qt::PlainText);
        list->addRow(key, what);
    }
    layout->addLayout(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so it arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
}

}  // namespace ferro::ui
