// Widgets, styling and flow support that the Lock and Unlock screens share,
// so both screens look and behave alike.
#include "ui/ScreenParts.h"

#include "core/AppController.h"
#include "core/FileAccess.h"
#include "services/Localization.h"
#include "ui/FocusSupport.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <exception>
#include <stdexcept>
#include <utility>

namespace ferro::ui {

// Builds, styles and supports the parts that two screens have in common. The make functions create
// widgets owned by the parent they are given, and the style functions write the current palette's
// colours into style sheets as fixed values, so they must run again after a change of theme. The
// rest scrolls new content into view, remembers and restores focus, runs coroutine flows whose
// failures must not get lost, and checks dropped files.
QFrame* makeCard(QWidget* parent, const QString& objectName)
{
    auto* card = new QFrame(parent);
    // The name has to be set before styleCard, which builds its selector from it. The property is
    // what styleCards later looks for.
    card->setObjectName(objectName);
    card->setProperty("card", true);
    styleCard(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    return card;
}

QLabel* makeTitle(QWidget* parent)
{
    auto* title = new QLabel(parent);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title->setFont(font);
    title->setTextFormat(Qt::PlainText);
    return title;
}

QLabel* makeMuted(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The colour is fixed at this moment; a new theme needs another setTextColor.
    setTextColor(label, mutedTextColor());
    return label;
}

QLineEdit* makePasswordField(QWidget* parent, const QString& objectName)
{
    // Obscured with "•" in every style. The field is configured before it
    // gets its parent: inside a parent that has a style sheet of its own, the
    // field would keep the style's default character instead.
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    // Set before styleField, which reads it to decide on the password character.
    field->setProperty("ferroPasswordField", true);
    styleField(field);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    field->setParent(parent);
    return field;
}

void styleField(QLineEdit* field)
{
    // Border and padding add up to the same in both states: 1 + 7 = 2 + 6 vertically and 1 + 9 = 2
    // + 8 horizontally.
    const QPalette palette = QApplication::palette();
    // The border grows by one pixel on focus and the padding gives it back,
    // so the text does not move.
    QString sheet =
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                       " padding: 7px 9px; selection-background-color: %4; selection-color: %5; }"
                       " QLineEdit:focus { border: 2px solid %4; padding: 6px 8px; }"
                       " QLineEdit:disabled { color: %6; }")
            .arg(fieldBackgroundColor().name(), palette.color(QPalette::Text).name(), fieldBorderColor().name(),
                 palette.color(QPalette::Highlight).name(), palette.color(QPalette::HighlightedText).name(),
                 palette.color(QPalette::Disabled, QPalette::Text).name());
    // 8226 is the decimal code of "•". Each restyling replaces the whole sheet, so the rule has to
    // be added every time.
    if (field->property("ferroPasswordField").toBool())
        sheet += QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }");
    field->setStyleSheet(sheet);
}

void setObscured(QLineEdit* field, bool obscured)
{
    field->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

PasswordRow addPasswordRow(QWidget* parent, QVBoxLayout* layout, const QString& fieldName)
{
    // Label and button come back blank: the caller sets the label's text, and setPasswordsShown
    // gives the button its icon, tooltip and accessible name. The parent owns all three widgets;
    // the row only points to them.
    PasswordRow row{};
    row.label = new QLabel(parent);
    layout->addWidget(row.label);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    row.field = makePasswordField(parent, fieldName);
    // As its buddy, the field gets the focus from the label's mnemonic and is named by the label
    // for assistive technology.
    row.label->setBuddy(row.field);
    line->addWidget(row.field, 1);
    row.showButton = new QToolButton(parent);
    row.showButton->setObjectName(QStringLiteral("showPasswordButton"));
    row.showButton->setAutoRaise(true);
    row.showButton->setFocusPolicy(Qt::StrongFocus);
    line->addWidget(row.showButton);
    layout->addLayout(line);
    return row;
}

void setPasswordsShown(QToolButton* showButton, std::initializer_list<QLineEdit*> fields, bool shown,
                       const QColor& iconColor)
{
    for (QLineEdit* field : fields)
        setObscured(field, !shown);
    // Tooltip and icon tell what the next press does, not the present state: while the passwords
    // are shown they read "Hide password" with the crossed-out eye.
    const QString tip = shown ? ferro::tr("Hide password") : ferro::tr("Show password");
    showButton->setToolTip(tip);
    showButton->setAccessibleName(tip);
    applyShowPasswordIcon(showButton, shown, iconColor);
}

void applyShowPasswordIcon(QToolButton* showButton, bool shown, const QColor& iconColor)
{
    // Touches nothing but the icon, so new colours can be applied without changing whether the
    // passwords are shown.
    showButton->setIcon(ui::icon(shown ? QStringLiteral("eye-off") : QStringLiteral("eye"), iconColor));
}

QProgressBar* makeBusyBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyBar"));
    // An empty range makes the bar run as a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QWidget* makeReadingLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("readingLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    QProgressBar* bar = makeBusyBar(line);
    // Replaces the name makeBusyBar gave it. retranslateReadingLine finds the bar and the label by
    // these names, so both places must change together.
    bar->setObjectName(QStringLiteral("readingBar"));
    bar->setFixedWidth(120);
    row->addWidget(bar, 0, Qt::AlignVCenter);
    row->addWidget(makeMuted(line, QStringLiteral("readingLabel")), 1);
    // Hidden explicitly, so that showing the screen does not show the line with it. Its label is
    // empty until retranslateReadingLine runs.
    line->hide();
    return line;
}

void retranslateReadingLine(QWidget* line)
{
    const QString text = ferro::tr("Reading…");
    // The results of the search are used unchecked, so the line must be one built by
    // makeReadingLine.
    line->findChild<QLabel*>(QStringLiteral("readingLabel"))->setText(text);
    line->findChild<QProgressBar*>(QStringLiteral("readingBar"))->setAccessibleName(text);
}

QPushButton* makeMainButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setMinimumHeight(44);
    button->setProperty(kDrawsOwnFocus, true);
    styleMainButton(button);
    return button;
}

void styleCard(QFrame* card)
{
    const QPalette palette = QApplication::palette();
    // The selector names this one object because a QLabel is a QFrame as well: a rule for the bare
    // type would draw a border round each label in the card.
    card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
            .arg(card->objectName(), palette.color(QPalette::Base).name(), palette.color(QPalette::Mid).name()));
}

void styleMainButton(QPushButton* button)
{
    const QPalette palette = QApplication::palette();
    const QColor brand = brandColor();
    QColor disabled = brand;
    // 97 of 255 is about 38 % opacity. The sheet takes this colour as HexArgb, since the plain
    // name() would drop the alpha.
    disabled.setAlpha(97);
    const QColor onBrand = onBrandColor();
    // The focus frame is drawn by hand: a style sheet hides the style's own.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 10px;"
                       " padding: 8px 20px; font-weight: 600; text-align: center; }"
                       " QPushButton:hover { background-color: %3; border-color: %3; }"
                       " QPushButton:focus { border-color: %4; }"
                       " QPushButton:disabled { background-color: %5; border-color: transparent; color: %6; }")
            .arg(brand.name(), onBrand.name(), brand.darker(112).name(), palette.color(QPalette::WindowText).name(),
                 disabled.name(QColor::HexArgb), onBrand.name()));
}

void styleCards(QWidget* screen)
{
    // Only cards directly under the screen are restyled. The property is needed because other
    // frames, labels among them, match the type too.
    for (auto* card : screen->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (card->property("card").toBool())
            styleCard(card);
    }
}

void bringIntoViewWhenNew(bool shown, bool& wasShown, QWidget* target)
{
    // Scrolls only on the step from hidden to shown. wasShown is the caller's and is updated on
    // each call, so repeated calls with true leave the user's scroll position alone, and a later
    // hide and show scrolls again.
    if (shown && !wasShown)
        bringIntoView(target);
    wasShown = shown;
}

void bringIntoView(QWidget* widget)
{
    QPointer<QWidget> target(widget);
    // After the notification that showed it, the layouts still have to place
    // it: scroll once they did.
    QTimer::singleShot(0, widget, [target] {
        // Between the request and this call the widget may have been hidden again or destroyed.
        if (!target || !target->isVisible())
            return;
        QScrollArea* scroll = nullptr;
        // Stops at the nearest scroll area above the widget; without one there is nothing to do.
        for (QWidget* up = target->parentWidget(); up && !scroll; up = up->parentWidget())
            scroll = qobject_cast<QScrollArea*>(up);
        if (!scroll || !scroll->widget())
            return;
        // Carries out layout requests that are still waiting, as the scroll would otherwise aim at
        // an old position. The 24 keeps some space above and below the widget.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll->ensureWidgetVisible(target, 0, 24);
    });
}

void alignToStart(QLabel* label)
{
    // Without AlignAbsolute Qt would mirror the side once more in a right-to-left layout, and
    // AlignRight would end up on the left. The side is worked out once, so a change of direction
    // needs another call.
    const Qt::Alignment side = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(side | Qt::AlignAbsolute | Qt::AlignVCenter);
}

QColor onBrandColor()
{
    return QApplication::palette().color(QPalette::HighlightedText);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Setting a palette sends a palette change event. Stopping when the colour is already there
    // keeps a handler of that event from calling itself without end.
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QIcon iconWithFallback(std::initializer_list<const char*> names, const QColor& color)
{
    // The order is the order of preference: the first name that yields an icon wins, and with none
    // the result is a null icon.
    for (const char* name : names) {
        QIcon found = icon(QString::fromLatin1(name), color);
        if (!found.isNull())
            return found;
    }
    return {};
}

QCoro::Task<bool> saveResult(core::AppController& controller, std::string name, core::SharedBytes bytes, QString folder)
{
    try {
        // Awaited inside the try, so that a failure during the save is thrown here and can be
        // caught. The arguments are held by value and survive the suspension, but the controller
        // is a reference and must outlive the task. Exceptions of other kinds pass on to the
        // caller.
        co_return co_await core::saveWithDialog(name, std::move(bytes), std::move(folder));
    } catch (const std::runtime_error&) {
        controller.reportSaveFailure(ferro::tr("The file could not be saved. Check that the folder exists, that "
                                               "you may write to it and that the disk has room, then try again."));
        co_return false;
    }
}

void restoreFocus(const QPointer<QWidget>& widget)
{
    // Does nothing if the widget has since been destroyed, hidden or disabled, or takes no focus.
    // It fits the pointer focusInWindowOf returns, taken before a flow and given back after it.
    if (widget && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus)
        widget->setFocus(Qt::OtherFocusReason);
}

QPointer<QWidget> focusInWindowOf(QWidget* screen)
{
    QWidget* focus = QApplication::focusWidget();
    // Focus in another window, such as a dialog, does not count and gives nullptr.
    if (!focus || !screen || focus->window() != screen->window())
        return nullptr;
    return focus;
}

bool focusRestsOnNoControl(QWidget* screen)
{
    // The window's focus widget also while the window is not active yet; the
    // page and the view that holds it are no controls.
    const QWidget* current = screen->window()->focusWidget();
    // True with no focus widget, with the scroll view around the screen, or with a hidden or
    // unfocusable one; false with a visible input field, whose focus should then stay.
    return !current || current->isAncestorOf(screen) || current->focusPolicy() == Qt::NoFocus || !current->isVisible();
}

bool isStillShown(const QPointer<QWidget>& screen)
{
    // Asks about visibility within the window, so a minimized or hidden window still counts as
    // showing its screen, while a page that was switched away does not. The pointer is tested
    // first because the screen may be gone after a suspension.
    return !screen.isNull() && screen->isVisibleTo(screen->window());
}

namespace {

QCoro::Task<> runReporting(QCoro::Task<> flow)
{
    try {
        // Nobody awaits this task, so an exception that left it would go unnoticed. It ends in the
        // log and the user sees nothing; a flow that wants to tell the user must do so itself.
        co_await std::move(flow);
    } catch (const std::exception& failure) {
        qWarning("ferrolock: %s", failure.what());
    } catch (...) {
        qWarning("ferrolock: unknown failure");
    }
}

}  // namespace

void reportFailures(QCoro::Task<> flow)
{
    // The outer task runs on by itself; it owns the flow until it ends.
    runReporting(std::move(flow));
}

QStringList localFilePaths(const QMimeData* mime)
{
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        // All or nothing: two files dropped together with a folder, a web address or a missing
        // file give an empty list, not the two files.
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return {};
        paths << path;
    }
    return paths;
}

RoomyButton::RoomyButton(QWidget* parent) : QPushButton(parent)
{
    // Padding moves the label in from the frame on both sides, whichever way
    // the language runs.
    setStyleSheet(QStringLiteral("QPushButton { padding: 5px 14px; }"));
}

}  // namespace ferro::ui
