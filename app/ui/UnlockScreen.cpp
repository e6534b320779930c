// The Unlock screen: its card, its refresh from AppController and the flows
// behind its buttons and drops.
#include "ui/UnlockScreen.h"

#include "core/AppController.h"
#include "core/FileAccess.h"
#include "core/FormatSize.h"
#include "core/Limits.h"
#include "services/Localization.h"
#include "ui/ExtractPanel.h"
#include "ui/FileDialogs.h"
#include "ui/FocusSupport.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/NoticeBox.h"
#include "ui/ScreenParts.h"
#include "ui/Shortcuts.h"
#include "ui/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferro::ui {

// Takes one locked file by dialog or drop, unlocks it with the typed password and offers the
// result for saving. The controller holds the file, the error, the busy state and the result; its
// changed signal runs refresh, which sets the widgets from that state and from m_reading. Both
// ways of choosing a file pass through readPicked and then takeRead, while the button and Enter
// meet in startUnlock. These flows are coroutines that may outlive the screen, so they keep it in
// a QPointer and test it after waiting. build has to come first, because retranslate and refresh
// use the widgets unchecked.
UnlockScreen::UnlockScreen(core::AppController& controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("unlockScreen"));
    setAcceptDrops(true);
    ensureFileAccess();
    installKeyboardSupport();
    build();
    connect(&m_controller, &core::AppController::changed, this, &UnlockScreen::refresh);
    retranslate();
    refresh();
}

UnlockScreen::~UnlockScreen() = default;

// Creates the widgets once, in page order. Fixed texts are left to retranslate, and changing
// texts, visibility and enabled states to refresh.
void UnlockScreen::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* card = makeCard(this, QStringLiteral("lockedFileCard"));
    // The cast is unchecked and relies on makeCard giving the card a vertical layout.
    auto* cardLayout = static_cast<QVBoxLayout*>(card->layout());
    m_title = makeTitle(card);
    cardLayout->addWidget(m_title);
    m_fileLine = makeMuted(card, QStringLiteral("lockedFileLine"));
    cardLayout->addWidget(m_fileLine);
    m_chooseButton = new RoomyButton(card);
    m_chooseButton->setObjectName(QStringLiteral("chooseLockedFileButton"));
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { reportFailures(chooseLockedFile()); });
    cardLayout->addWidget(m_chooseButton, 0, Qt::AlignLeading);
    m_readingLine = makeReadingLine(card);
    cardLayout->addWidget(m_readingLine);

    const PasswordRow row = addPasswordRow(card, cardLayout, QStringLiteral("unlockPasswordField"));
    m_passwordLabel = row.label;
    m_passwordField = row.field;
    m_showButton = row.showButton;
    // Enter takes the same path as the button, so startUnlock's check covers both.
    connect(m_passwordField, &QLineEdit::returnPressed, this, &UnlockScreen::startUnlock);
    connect(m_showButton, &QToolButton::clicked, this, [this] { setShowPassword(!m_showPassword); });
    layout->addWidget(card);

    m_errorNotice = new NoticeBox(QString(), NoticeBox::Kind::error, this);
    m_errorNotice->setObjectName(QStringLiteral("errorNotice"));
    layout->addWidget(m_errorNotice);
    m_busyBar = makeBusyBar(this);
    layout->addWidget(m_busyBar);
    m_unlockButton = makeMainButton(this, QStringLiteral("unlockButton"));
    connect(m_unlockButton, &QPushButton::clicked, this, &UnlockScreen::startUnlock);
    layout->addWidget(m_unlockButton);
    m_resultNotice = new NoticeBox(QString(), NoticeBox::Kind::notice, this);
    m_resultNotice->setObjectName(QStringLiteral("resultNotice"));
    layout->addWidget(m_resultNotice);

    // The heading, the names and the count of the rest read as one block.
    auto* listing = new QVBoxLayout;
    listing->setSpacing(2);
    m_zipHeading = new QLabel(this);
    m_zipHeading->setObjectName(QStringLiteral("zipHeading"));
    m_zipHeading->setTextFormat(Qt::PlainText);
    QFont bold = m_zipHeading->font();
    bold.setBold(true);
    m_zipHeading->setFont(bold);
    listing->addWidget(m_zipHeading);
    m_zipNames = makeMuted(this, QStringLiteral("zipNames"));
    // Without wrapping, a long name keeps to its one line in the list.
    m_zipNames->setWordWrap(false);
    m_zipNames->setTextInteractionFlags(Qt::TextSelectableByMouse);
    listing->addWidget(m_zipNames);
    m_moreNames = makeMuted(this, QStringLiteral("moreNamesLine"));
    listing->addWidget(m_moreNames);
    layout->addLayout(listing);
    m_extractPanel = new ExtractPanel(m_controller, this);
    layout->addWidget(m_extractPanel);
    layout->addStretch(1);
}

// Sets the fixed texts again in the current language and ends with refresh, which composes the
// rest, such as the hint shown without a file.
void UnlockScreen::retranslate()
{
    m_title->setText(ferro::tr("Locked file"));
    m_chooseButton->setText(ferro::tr("Choose locked file"));
    // Reads the button's text back, so it must follow the setText above.
    m_chooseButton->setToolTip(withKeys(m_chooseButton->text(), kChooseKeys));
    m_passwordLabel->setText(ferro::tr("Password"));
    m_passwordField->setAccessibleName(ferro::tr("Password"));
    m_unlockButton->setText(ferro::tr("Unlock and save"));
    m_zipHeading->setText(ferro::tr("Inside the ZIP:"));
    m_extractPanel->retranslate();
    retranslateReadingLine(m_readingLine);
    // The value stays the same; the call renews the button's tip and accessible name in the new
    // language.
    setShowPassword(m_showPassword);
    applyIcons();
    refresh();
}

// Icons are made in a given colour and do not follow the palette, so they are made again after a
// theme change.
void UnlockScreen::applyIcons()
{
    const QColor text = palette().color(QPalette::ButtonText);
    m_chooseButton->setIcon(ui::icon(QStringLiteral("folder-open"), text));
    // The button's palette keeps the page's text colour; its fill is the brand.
    m_unlockButton->setIcon(ui::icon(QStringLiteral("lock-open"), onBrandColor()));
    applyShowPasswordIcon(m_showButton, m_showPassword, text);
}

void UnlockScreen::changeEvent(QEvent* event)
{
    // applyTheme replaces the application palette, which arrives here as PaletteChange. Colours
    // set on single widgets have to be set again from the new theme.
    if (event->type() == QEvent::PaletteChange) {
        styleMainButton(m_unlockButton);
        styleField(m_passwordField);
        styleCards(this);
        applyIcons();
        setTextColor(m_fileLine, mutedTextColor());
        setTextColor(m_zipNames, mutedTextColor());
        setTextColor(m_moreNames, mutedTextColor());
    }
    QWidget::changeEvent(event);
}

void UnlockScreen::setShowPassword(bool show)
{
    m_showPassword = show;
    setPasswordsShown(m_showButton, {m_passwordField}, show, palette().color(QPalette::ButtonText));
}

// m_reading belongs to the screen, so no changed signal announces it and refresh has to be called
// here.
void UnlockScreen::setReading(bool reading)
{
    m_reading = reading;
    refresh();
}

// Can run any number of times. Only m_hadFile, m_busyWasShown and m_resultWasShown carry over from
// the last run, so that focus and scrolling react to a change and not to each refresh.
void UnlockScreen::refresh()
{
    const bool busy = m_controller.busy();
    const auto& lockedFile = m_controller.lockedFile();
    // unlockAndSave opens its save dialog in this folder, so it must not outlast the file it came
    // from.
    if (!lockedFile)
        chosenFolders().lockedFile.clear();
    // A file from the command line or a drop: the password is next.
    if (lockedFile && !m_hadFile && focusRestsOnNoControl(this))
        m_passwordField->setFocus(Qt::OtherFocusReason);
    // Must stay below the focus check, which compares with the previous refresh.
    m_hadFile = lockedFile.has_value();
    if (lockedFile) {
        m_fileLine->setText(QString::fromStdString(lockedFile->name) + QStringLiteral(" · ") +
                            core::formatSize(static_cast<std::int64_t>(lockedFile->size())));
    } else {
        m_fileLine->setText(ferro::tr("A .age file made by this app, by any orvane version, or by the age tool."));
    }
    alignToStart(m_fileLine);
    m_chooseButton->setEnabled(!busy && !m_reading);
    m_readingLine->setVisible(m_reading);

    const auto& error = m_controller.error();
    m_errorNotice->setVisible(error.has_value());
    if (error)
        m_errorNotice->setText(*error);
    m_busyBar->setVisible(busy);
    // startUnlock reads this enabled state as its own condition, so a new reason to block a run
    // belongs here.
    m_unlockButton->setEnabled(lockedFile.has_value() && !busy && !m_reading);
    // The busy bar and the result appear below the card, often below the
    // fold: bring them into view.
    bringIntoViewWhenNew(busy, m_busyWasShown, m_unlockButton);

    // The text below fills both placeholders in a single arg call, so a file name that itself
    // contains "%2" is shown unchanged.
    const auto& result = m_controller.unlockResult();
    m_resultNotice->setVisible(result.has_value());
    bringIntoViewWhenNew(result.has_value(), m_resultWasShown, m_resultNotice);
    const bool listed = result && !result->zipNames.empty();
    m_zipHeading->setVisible(listed);
    m_zipNames->setVisible(listed);
    m_moreNames->setVisible(listed && static_cast<int>(result->zipNames.size()) > kListedNames);
    // The result widgets were hidden above, so their old texts can stay.
    if (!result)
        return;
    // Composed from data: shown as it stands.
    m_resultNotice->setText(
        QStringLiteral(
            "Unlocked \"%1\" (%2). Every part of the file was checked: nothing was changed since it was locked.")
            .arg(QString::fromStdString(result->outputName),
                 core::formatSize(static_cast<std::int64_t>(result->bytes ? result->bytes->size() : 0))));
    if (!listed)
        return;
    QStringList lines;
    // If kListedNames were 10, 12 names would give ten lines and "…and 2 more", while exactly 10
    // would leave the extra line hidden.
    const int count = static_cast<int>(result->zipNames.size());
    for (int i = 0; i < std::min(count, kListedNames); ++i)
        lines << QStringLiteral("  ") + QString::fromStdString(result->zipNames[static_cast<std::size_t>(i)]);
    m_zipNames->setText(lines.join(QLatin1Char('\n')));
    alignToStart(m_zipNames);
    alignToStart(m_moreNames);
    if (count > kListedNames)
        m_moreNames->setText(QStringLiteral("  …and %1 more").arg(count - kListedNames));
}

void UnlockScreen::startUnlock()
{
    // Enter in the field counts only while the button could be pressed.
    if (!m_unlockButton->isEnabled())
        return;
    reportFailures(unlockAndSave(m_passwordField->text()));
}

// Shows the reading line and reads the file, giving nullopt after a refusal by the limits. picked
// is only a reference, so the caller must keep its list alive until the wait is over; both flows
// hold it as a local. After success m_reading is still set, and takeRead clears it.
QCoro::Task<std::optional<core::ChosenFile>> UnlockScreen::readPicked(QPointer<UnlockScreen> self,
                                                                      core::PickedFile& picked, bool refocusChoose)
{
    if (isStillShown(self))
        self->setReading(true);
    // self is not tested here because awaitChosenRead calls this only while the screen exists. It
    // takes the callbacks by reference, so they must live in this coroutine until the read is
    // done.
    const auto endReading = [self] { self->setReading(false); };
    // Runs after endReading, whose refresh has enabled the button again; a disabled button could
    // not take the focus.
    const auto refused = [self, refocusChoose] {
        if (refocusChoose)
            self->m_chooseButton->setFocus(Qt::OtherFocusReason);
    };
    co_return co_await awaitChosenRead(self, core::readLockedFile(picked, core::LOCKED_FILE_LIMIT_BYTES), endReading,
                                       refused);
}

// Hands the file to the controller even if the screen is gone meanwhile, which is why the
// controller is passed in and not reached through self.
void UnlockScreen::takeRead(const QPointer<UnlockScreen>& self, core::AppController& controller,
                            const core::ChosenFile& file, const QString& folder)
{
    // Set directly and not through setReading, which would refresh once more before the file is in
    // place.
    if (self)
        self->m_reading = false;
    // If the controller ends up without a file, the next refresh clears this folder again.
    chosenFolders().lockedFile = folder;
    controller.setLockedFile(file);
}

QCoro::Task<> UnlockScreen::chooseLockedFile()
{
    QPointer<UnlockScreen> self(this);
    // Taken before the first wait: afterwards this may be destroyed, and m_controller with it.
    core::AppController& controller = m_controller;
    core::PickedFiles picked = co_await core::fileAccess().openFiles(false);
    // Nothing was chosen, so focus returns to the button that opened the dialog.
    if (picked.empty()) {
        if (isStillShown(self))
            self->m_chooseButton->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    const QString folder = picked.front()->folder();
    const auto file = co_await readPicked(self, *picked.front(), true);
    if (!file)
        co_return;
    takeRead(self, controller, *file, folder);
    if (!isStillShown(self))
        co_return;
    // Has to precede the focus calls, since the choose button stays disabled until refresh sees
    // m_reading cleared.
    self->refresh();
    // The password is what comes next; after a file that is not locked,
    // choosing another one is.
    if (controller.lockedFile())
        self->m_passwordField->setFocus(Qt::OtherFocusReason);
    else
        self->m_chooseButton->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> UnlockScreen::takeDroppedFile(QString path)
{
    QPointer<UnlockScreen> self(this);
    core::AppController& controller = m_controller;
    auto picked = core::localFiles({path});
    // With false a refusal leaves the focus alone, as no button started this flow.
    const auto file = co_await readPicked(self, *picked.front(), false);
    if (!file)
        co_return;
    takeRead(self, controller, *file, picked.front()->folder());
    // Focus is left to refresh, which moves it to the password field only for a first file and
    // when no control has it.
    if (self)
        self->refresh();
}

// password is taken by value because the field's text is a temporary that would be gone after the
// first wait.
QCoro::Task<> UnlockScreen::unlockAndSave(QString password)
{
    QPointer<UnlockScreen> self(this);
    core::AppController& controller = m_controller;
    // The button is disabled while the run goes on, which moves focus away:
    // it comes back to where it was (the button or the password field).
    const QPointer<QWidget> focused = focusInWindowOf(this);
    const auto result = co_await controller.unlock(password);
    // No save dialog opens without a result or after the user has switched away from the screen.
    if (!result || !isStillShown(self)) {
        restoreFocus(focused);
        // After a wrong password the text is selected in the field, so typing
        // the next try replaces it.
        if (isStillShown(self) && controller.error() == ferro::tr("Wrong password.")) {
            // Comes after restoreFocus so that the field wins over the button. The case is
            // recognised by its translated message, so the text compared above must match the
            // controller's wording exactly.
            self->m_passwordField->setFocus(Qt::OtherFocusReason);
            self->m_passwordField->selectAll();
        }
        co_return;
    }
    // The folder is read only now, after the run, so it is the one that belongs to the current
    // locked file.
    const bool saved = co_await saveResult(controller, result->outputName, result->bytes, chosenFolders().lockedFile);
    restoreFocus(focused);
    // A cancel or a refused write also ends here, without the message.
    if (saved && isStillShown(self))
        showMessage(self, QStringLiteral("Unlocked file saved."));
}

void UnlockScreen::dragEnterEvent(QDragEnterEvent* event)
{
    // localFilePaths is empty for a drag with anything but local files, so a count of one also
    // rules out mixed drags.
    if (!m_controller.busy() && !m_reading && localFilePaths(event->mimeData()).size() == 1)
        event->acceptProposedAction();
}

void UnlockScreen::dropEvent(QDropEvent* event)
{
    // The conditions are tested again because a run or a reading may have begun since the drag
    // entered.
    const QStringList paths = localFilePaths(event->mimeData());
    if (m_controller.busy() || m_reading || paths.size() != 1)
        return;
    event->acceptProposedAction();
    reportFailures(takeDroppedFile(paths.front()));
}

}  // namespace ferro::ui
