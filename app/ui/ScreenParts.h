// Building blocks the Lock and Unlock screens share: cards, titles, muted
// lines, password fields, the busy bar and the main button, plus the support
// of their flows (is the screen still shown, report what escapes a flow,
// local files of a drop).
#pragma once

#include "core/ValueTypes.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

class QColor;
class QFrame;
class QIcon;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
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

// Scrolls the page so that widget is in view, once the layout has taken in
// what just appeared; does nothing outside a scrolling page.
void bringIntoView(QWidget* widget);

// The folders of the files chosen last, so the save dialogs open beside
// them: the files to lock and the locked file. Empty when unknown (the
// sample, a file that did not come from the file system).
struct ChosenFolders {
    QString lockSources;
    QString lockedFile;
};
ChosenFolders& chosenFolders();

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

// True while the screen exists and is shown in its window (a flow that waited
// must not touch a screen that was switched away).
bool isStillShown(const QPointer<QWidget>& screen);
template <typename Screen>
bool isStillShown(const QPointer<Screen>& screen)
{
    return isStillShown(QPointer<QWidget>(screen.data()));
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

// The local regular files of a drag, or empty when it carries anything else.
QStringList localFilePaths(const QMimeData* mime);

}  // namespace ferro::ui
