// Building blocks the Lock and Unlock screens share: cards, titles, muted
// lines, password fields, the busy bar and the main button, plus the support
// of their flows (is the screen still shown, report what escapes a flow,
// local files of a drop).
#pragma once

#include "core/FileAccess.h"
#include "core/Limits.h"
#include "core/ValueTypes.h"
#include "ui/Messages.h"

#include <QPushButton>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <string>

class QColor;
class QFrame;
class QIcon;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace ferro::core {
class AppController;
}

namespace ferro::ui {

// A framed card with a vertical layout.
QFrame* makeCard(QWidget* parent, const QString& objectName);
// A bold card title.
QLabel* makeTitle(QWidget* parent);
// A plain-text line in the muted text colour.
QLabel* makeMuted(QWidget* parent, const QString& objectName);
// An obscured field without completion or suggestions.
QLineEdit* makePasswordField(QWidget* parent, const QString& objectName);
// Colours a text field from the theme in use (border, background, focus);
// called again when the theme changes. Password fields keep their "•".
void styleField(QLineEdit* field);
// Obscures the field's text with "•", or shows it.
void setObscured(QLineEdit* field, bool obscured);

// A labelled password field with the show/hide button beside it, appended to
// layout in this order (which is also the tab order).
struct PasswordRow {
    QLabel* label;
    QLineEdit* field;
    QToolButton* showButton;
};
PasswordRow addPasswordRow(QWidget* parent, QVBoxLayout* layout, const QString& fieldName);
// Shows or obscures the fields of a screen and turns its show/hide button
// (tip, accessible name, eye icon in iconColor) to match.
void setPasswordsShown(QToolButton* showButton, std::initializer_list<QLineEdit*> fields, bool shown,
                       const QColor& iconColor);
// The eye icon of the show/hide button alone, after a theme change.
void applyShowPasswordIcon(QToolButton* showButton, bool shown, const QColor& iconColor);
// An indeterminate progress bar.
QProgressBar* makeBusyBar(QWidget* parent);
// The line shown under a "choose" button while the chosen files are read:
// an indeterminate bar and "Reading…", so a large file does not look like a
// stalled window. retranslateReadingLine sets its text.
QWidget* makeReadingLine(QWidget* parent);
void retranslateReadingLine(QWidget* line);
// The filled main button of a screen.
QPushButton* makeMainButton(QWidget* parent, const QString& objectName);

// Colours of the theme in use for a card and for the filled main button;
// called again when the theme changes.
void styleCard(QFrame* card);
void styleMainButton(QPushButton* button);
// styleCard for every card directly inside screen.
void styleCards(QWidget* screen);

// Scrolls the page so that widget is in view, once the layout has taken in
// what just appeared; does nothing outside a scrolling page.
void bringIntoView(QWidget* widget);
// bringIntoView(target) when something is shown now that was not at the
// last refresh (wasShown remembers it), so only a change scrolls the page.
void bringIntoViewWhenNew(bool shown, bool& wasShown, QWidget* target);

using core::ChosenFolders;
using core::chosenFolders;

// Aligns a data line (names, sizes, counts) to the start side of the layout
// direction; left alone, a label aligns Latin text to the left even in a
// right-to-left layout.
void alignToStart(QLabel* label);

// The colour of text and icons on the brand colour.
QColor onBrandColor();

void setTextColor(QWidget* widget, const QColor& color);
// The first icon of names that the bundled set has.
QIcon iconWithFallback(std::initializer_list<const char*> names, const QColor& color);

// Gives focus back to widget if it still exists and can take it (after a
// dialog or a run that disabled the control that had it).
void restoreFocus(const QPointer<QWidget>& widget);
// The focus widget when it lies in screen's window, else null.
QPointer<QWidget> focusInWindowOf(QWidget* screen);

// True when the keyboard focus of screen's window rests on no control (at
// start it is on the page itself): files that arrive then, from the command
// line or a drop, move it on to the next step.
bool focusRestsOnNoControl(QWidget* screen);

// True while the screen exists and is shown in its window (a flow that waited
// must not touch a screen that was switched away).
bool isStillShown(const QPointer<QWidget>& screen);
template <typename Screen>
bool isStillShown(const QPointer<Screen>& screen)
{
    return isStillShown(QPointer<QWidget>(screen.data()));
}

// Awaits read, the reading of what a choice or a drop returned, while the
// screen shows its reading line. A refusal of the limits ends the reading,
// is shown as a message and calls refused() (the dialog flows move focus
// back to their button), all only while the screen is still shown, and gives
// nullopt. Any other failure ends the reading and escapes to reportFailures.
// On success the caller ends the reading as it takes the files in, so the
// screen refreshes once. The callbacks are named objects of the caller:
// GCC 12 destroys a lambda written inside a co_await expression twice.
template <typename Value, typename Screen, typename EndReading, typename Refused>
QCoro::Task<std::optional<Value>> awaitChosenRead(QPointer<Screen> screen, QCoro::Task<Value> read,
                                                  const EndReading& endReading, const Refused& refused)
{
    try {
        co_return co_await std::move(read);
    } catch (const core::LimitError& refusal) {
        if (isStillShown(screen)) {
            endReading();
            showMessage(screen.data(), QString::fromStdString(refusal.message()));
            refused();
        }
        co_return std::nullopt;
    } catch (...) {
        if (screen)
            endReading();
        throw;
    }
}

// The save dialog for a lock or unlock result, opened in folder. A write the
// file system refuses (folder gone, disk full, no permission) becomes the
// controller's error notice; what was at the path and the result both stay.
// True when the file was saved, false after a cancel or a refused write.
QCoro::Task<bool> saveResult(core::AppController& controller, std::string name, core::SharedBytes bytes,
                             QString folder);

// Runs a flow to its end; an exception that escapes it is a programming or
// platform error: it is reported on the console and the interface goes on.
void reportFailures(QCoro::Task<> flow);

// A push button with room beside its icon and text: the style leaves only a
// narrow margin, which letters reaching past their advance (Arabic) fill up
// to the frame.
class RoomyButton : public QPushButton {
public:
    explicit RoomyButton(QWidget* parent = nullptr);
};

// The local regular files of a drag, or empty when it carries anything else.
QStringList localFilePaths(const QMimeData* mime);

}  // namespace ferro::ui
