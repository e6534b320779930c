// The Lock screen: its cards, its refresh from AppController and the flows
// behind its buttons and drops.
#include "ui/LockScreen.h"

#include "core/AppController.h"
#include "core/FileAccess.h"
#include "core/FormatSize.h"
#include "core/Limits.h"
#include "core/PasswordTools.h"
#include "services/Localization.h"
#include "ui/FileDialogs.h"
#include "ui/FileList.h"
#include "ui/FocusSupport.h"
#include "ui/ScreenParts.h"
#include "ui/Shortcuts.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/NoticeBox.h"
#include "ui/SecretClipboard.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ferro::ui {

// Lets the user gather files, set a password and lock them, with AppController holding the files,
// passwords, errors and result. Edits and clicks go to the controller, its changed signal runs
// refresh, and refresh writes the state back into the widgets. The slow flows are coroutines that
// may outlive the screen, so they carry a QPointer to it and their own reference to the
// controller. build has to run first, because retranslate and refresh use the widget pointers it
// fills. m_reading is the screen's own state and blocks choosing, dropping and locking while files
// are read.
LockScreen::LockScreen(core::AppController& controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("lockScreen"));
    // Without this Qt delivers no drag or drop events to the screen.
    setAcceptDrops(true);
    ensureFileAccess();
    installKeyboardSupport();
    build();
    // The fields start from the controller; afterwards only the password
    // fields follow it (a generated password, a start-over).
    m_nameField->setText(m_controller.outputName());
    connect(&m_controller, &core::AppController::changed, this, &LockScreen::refresh);
    retranslate();
    refresh();
}

LockScreen::~LockScreen() = default;

void LockScreen::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(buildFilesCard());
    layout->addWidget(buildPasswordCard());
    buildActionArea(layout);
    // The stretch takes the spare height, so the cards keep their natural size at the top of a
    // tall window.
    layout->addStretch(1);
}

QFrame* LockScreen::buildFilesCard()
{
    // Card "1. Files": the list, the name of a multi-file result, choosing.
    auto* filesCard = makeCard(this, QStringLiteral("filesCard"));
    // The cast is unchecked: it relies on makeCard giving the card a QVBoxLayout. The password
    // card depends on the same.
    auto* files = static_cast<QVBoxLayout*>(filesCard->layout());
    m_filesTitle = makeTitle(filesCard);
    files->addWidget(m_filesTitle);
    m_filesHint = makeMuted(filesCard, QStringLiteral("filesHint"));
    files->addWidget(m_filesHint);
    m_fileList = new FileList(filesCard);
    m_fileList->setObjectName(QStringLiteral("fileList"));
    connect(m_fileList, &FileList::removeRequested, this, &LockScreen::removeFile);
    files->addWidget(m_fileList);

    m_nameRow = new QWidget(filesCard);
    m_nameRow->setObjectName(QStringLiteral("nameRow"));
    auto* nameLayout = new QVBoxLayout(m_nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(4);
    m_nameLabel = new QLabel(m_nameRow);
    nameLayout->addWidget(m_nameLabel);
    auto* nameFieldRow = new QHBoxLayout;
    m_nameField = new QLineEdit(m_nameRow);
    m_nameField->setObjectName(QStringLiteral("outputNameField"));
    m_nameLabel->setBuddy(m_nameField);
    nameFieldRow->addWidget(m_nameField, 1);
    // The ending stands in a label beside the field, so the user cannot edit it and the controller
    // receives just what was typed.
    auto* suffix = new QLabel(QStringLiteral(".zip.age"), m_nameRow);
    suffix->setTextFormat(Qt::PlainText);
    nameFieldRow->addWidget(suffix);
    nameLayout->addLayout(nameFieldRow);
    styleField(m_nameField);
    // textEdited fires for the user's typing but not for setText, so filling the field from the
    // controller in the constructor is not reported back as an edit.
    connect(m_nameField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_controller.setOutputName(text); });
    files->addWidget(m_nameRow);

    m_chooseButton = new RoomyButton(filesCard);
    m_chooseButton->setObjectName(QStringLiteral("chooseFilesButton"));
    // The click starts a coroutine and returns at the first wait. Its task goes to reportFailures,
    // as with the other flows started from this screen.
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { reportFailures(chooseFilesToLock()); });
    // The alignment keeps the button at its own width instead of the card's, and moves it to the
    // right edge in right-to-left layouts.
    files->addWidget(m_chooseButton, 0, Qt::AlignLeading);
    m_readingLine = makeReadingLine(filesCard);
    files->addWidget(m_readingLine);
    return filesCard;
}

QFrame* LockScreen::buildPasswordCard()
{
    // Card "2. Password": the password twice, its strength, the tools.
    auto* passwordCard = makeCard(this, QStringLiteral("passwordCard"));
    auto* password = static_cast<QVBoxLayout*>(passwordCard->layout());
    m_passwordTitle = makeTitle(passwordCard);
    password->addWidget(m_passwordTitle);

    // The password and its confirmation side by side, each with what belongs
    // to it below, so "Lock and save" fits in the window's first size.
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    auto* first = new QVBoxLayout;
    first->setSpacing(6);
    auto* second = new QVBoxLayout;
    second->setSpacing(6);
    columns->addLayout(first, 1);
    columns->addLayout(second, 1);
    password->addLayout(columns);

    const PasswordRow row = addPasswordRow(passwordCard, first, QStringLiteral("passwordField"));
    m_passwordLabel = row.label;
    m_passwordField = row.field;
    m_showButton = row.showButton;
    connect(m_showButton, &QToolButton::clicked, this, [this] { setShowPassword(!m_showPassword); });

    auto* strengthRow = new QHBoxLayout;
    strengthRow->setSpacing(10);
    m_strengthBar = new QProgressBar(passwordCard);
    m_strengthBar->setObjectName(QStringLiteral("strengthBar"));
    // refresh puts core::level() in here directly, so the range has to match the levels: 0 is an
    // empty bar, 4 a full one.
    m_strengthBar->setRange(0, 4);
    m_strengthBar->setTextVisible(false);
    m_strengthBar->setFixedHeight(6);
    strengthRow->addWidget(m_strengthBar, 1);
    m_strengthLabel = new QLabel(passwordCard);
    m_strengthLabel->setObjectName(QStringLiteral("strengthLabel"));
    m_strengthLabel->setTextFormat(Qt::PlainText);
    strengthRow->addWidget(m_strengthLabel);
    first->addLayout(strengthRow);

    m_confirmLabel = new QLabel(passwordCard);
    second->addWidget(m_confirmLabel);
    m_confirmField = makePasswordField(passwordCard, QStringLiteral("confirmField"));
    m_confirmLabel->setBuddy(m_confirmField);
    second->addWidget(m_confirmField);
    m_mismatchLabel = new QLabel(passwordCard);
    m_mismatchLabel->setObjectName(QStringLiteral("mismatchLabel"));
    m_mismatchLabel->setTextFormat(Qt::PlainText);
    // Shown as it stands in every language.
    m_mismatchLabel->setText(QStringLiteral("The passwords are not the same."));
    m_mismatchLabel->setWordWrap(true);
    second->addWidget(m_mismatchLabel);
    // The first column is taller because of the strength row. The stretch takes up the difference,
    // so the confirmation field stays level with the password field, whether or not the mismatch
    // line shows.
    second->addStretch(1);
    // Both fields share one slot because the controller takes the pair together; a change in
    // either affects whether they match.
    connect(m_passwordField, &QLineEdit::textEdited, this, &LockScreen::passwordsEdited);
    connect(m_confirmField, &QLineEdit::textEdited, this, &LockScreen::passwordsEdited);
    connect(m_passwordField, &QLineEdit::returnPressed, this, &LockScreen::lockOnEnter);
    connect(m_confirmField, &QLineEdit::returnPressed, this, &LockScreen::lockOnEnter);

    auto* toolsRow = new QHBoxLayout;
    m_generateButton = new QPushButton(passwordCard);
    m_generateButton->setObjectName(QStringLiteral("generateButton"));
    m_generateButton->setFlat(true);
    connect(m_generateButton, &QPushButton::clicked, this, &LockScreen::makeStrongPassword);
    toolsRow->addWidget(m_generateButton);
    m_copyButton = new QPushButton(passwordCard);
    m_copyButton->setObjectName(QStringLiteral("copyButton"));
    m_copyButton->setFlat(true);
    connect(m_copyButton, &QPushButton::clicked, this, [this] { reportFailures(copyPassword()); });
    toolsRow->addWidget(m_copyButton);
    toolsRow->addStretch(1);
    password->addLayout(toolsRow);
    // Created without text, like the other notices; retranslate fills this one in, while refresh
    // fills those that depend on the controller's state.
    m_keepSafeNotice = new NoticeBox(QString(), NoticeBox::Kind::notice, passwordCard);
    m_keepSafeNotice->setObjectName(QStringLiteral("keepSafeNotice"));
    password->addWidget(m_keepSafeNotice);
    return passwordCard;
}

// The order of the calls is the order on the screen. Apart from the button, these widgets are
// hidden or shown by refresh, which the constructor runs before it returns.
void LockScreen::buildActionArea(QVBoxLayout* layout)
{
    // Below the cards: notices, the busy line, "Lock and save", the result.
    m_errorNotice = new NoticeBox(QString(), NoticeBox::Kind::error, this);
    m_errorNotice->setObjectName(QStringLiteral("errorNotice"));
    layout->addWidget(m_errorNotice);
    m_sampleNotice = new NoticeBox(QString(), NoticeBox::Kind::notice, this);
    m_sampleNotice->setObjectName(QStringLiteral("sampleNotice"));
    layout->addWidget(m_sampleNotice);
    m_busyBar = makeBusyBar(this);
    layout->addWidget(m_busyBar);
    m_busyLabel = makeMuted(this, QStringLiteral("busyLabel"));
    layout->addWidget(m_busyLabel);
    m_lockButton = makeMainButton(this, QStringLiteral("lockButton"));
    connect(m_lockButton, &QPushButton::clicked, this, [this] { reportFailures(lockAndSave()); });
    layout->addWidget(m_lockButton);
    m_resultNotice = new NoticeBox(QString(), NoticeBox::Kind::notice, this);
    m_resultNotice->setObjectName(QStringLiteral("resultNotice"));
    layout->addWidget(m_resultNotice);
}

void LockScreen::retranslate()
{
    m_filesTitle->setText(ferro::tr("1. Files"));
    m_filesHint->setText(ferro::tr("Any kind of file. Several files are locked together into one."));
    m_fileList->retranslate();
    m_nameLabel->setText(ferro::tr("Name of the locked file"));
    m_nameField->setAccessibleName(ferro::tr("Name of the locked file"));
    m_passwordTitle->setText(ferro::tr("2. Password"));
    m_passwordLabel->setText(ferro::tr("Password"));
    m_passwordField->setAccessibleName(ferro::tr("Password"));
    m_confirmLabel->setText(ferro::tr("Type it again"));
    m_confirmField->setAccessibleName(ferro::tr("Type it again"));
    m_generateButton->setText(ferro::tr("Make a strong password"));
    m_copyButton->setText(ferro::tr("Copy"));
    m_keepSafeNotice->setText(ferro::tr(
        "Keep this password safe. Without it nobody can open the file - not you, and not orvane. There is no reset."));
    m_busyLabel->setText(ferro::tr("Locking and checking… this takes a few seconds on purpose."));
    // Reads the label's text, so it has to follow the line that sets it.
    m_busyBar->setAccessibleName(m_busyLabel->text());
    m_lockButton->setText(ferro::tr("Lock and save"));
    retranslateReadingLine(m_readingLine);
    // Passes the present state again, so a language change does not reveal or hide a password.
    setShowPassword(m_showPassword);
    applyIcons();
    // The choose button's text depends on whether files are present, so it is set in refresh
    // rather than with the fixed texts above.
    refresh();
}

// The colour is drawn into an icon when it is made, so icons do not follow the palette by
// themselves. This has to run again after a palette change.
void LockScreen::applyIcons()
{
    const QColor text = palette().color(QPalette::ButtonText);
    m_chooseButton->setIcon(ui::icon(QStringLiteral("plus"), text));
    m_generateButton->setIcon(ui::icon(QStringLiteral("dice"), text));
    m_copyButton->setIcon(ui::icon(QStringLiteral("copy"), text));
    // The button's palette keeps the page's text colour; its fill is the brand.
    m_lockButton->setIcon(ui::icon(QStringLiteral("lock"), onBrandColor()));
    applyShowPasswordIcon(m_showButton, m_showPassword, text);
}

// Colours worked out earlier, in style sheets, icons and status labels, are stale after a palette
// change and are computed anew here. The base class receives the event in either case.
void LockScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        styleMainButton(m_lockButton);
        for (QLineEdit* field : {m_nameField, m_passwordField, m_confirmField})
            styleField(field);
        styleCards(this);
        applyIcons();
        refresh();
    }
    QWidget::changeEvent(event);
}

// One flag governs both fields, so the password and its confirmation are shown or hidden together.
void LockScreen::setShowPassword(bool show)
{
    m_showPassword = show;
    setPasswordsShown(m_showButton, {m_passwordField, m_confirmField}, show, palette().color(QPalette::ButtonText));
}

// Reached from textEdited, which setText does not emit. When refresh writes a password into a
// field, it therefore does not come back here and start a loop.
void LockScreen::passwordsEdited()
{
    m_controller.setPasswords(m_passwordField->text(), m_confirmField->text());
}

// The same text goes in as password and confirmation, so they match without typing. The fields are
// made readable first, because the user has never seen this password. They are not written here:
// refresh finds them different from the controller and fills them.
void LockScreen::makeStrongPassword()
{
    const QString generated = QString::fromStdString(core::generatePassword());
    setShowPassword(true);
    m_controller.setPasswords(generated, generated);
}

// The refresh is needed because this flag is not part of the controller, so no notification
// follows from changing it.
void LockScreen::setReading(bool reading)
{
    m_reading = reading;
    refresh();
}

void LockScreen::removeFile(int position)
{
    // The position comes from a row of the list; one outside the present files is ignored, since
    // it would index past the vector.
    if (position < 0 || position >= static_cast<int>(m_controller.files().size()))
        return;
    // A removal is never silent: the message offers it back.
    core::ChosenFile removed = m_controller.files()[static_cast<std::size_t>(position)];
    m_controller.removeFileAt(position);
    core::AppController& controller = m_controller;
    // The action captures the controller and not the screen, so Undo works without touching the
    // screen's widgets. The file goes back to the position it was taken from.
    showMessageWithAction(this, QStringLiteral("File removed."), QStringLiteral("Undo"),
                          [&controller, position, removed] { controller.restoreFileAt(position, removed); });
}

void LockScreen::orderTabs()
{
    QList<QWidget*> chain = m_fileList->removeButtons();
    // refresh calls this on each notification, also while the user types, so the chain is rebuilt
    // only when the number of Remove buttons has changed.
    if (chain.size() == m_orderedRemoveButtons)
        return;
    m_orderedRemoveButtons = chain.size();
    chain << m_nameField << m_chooseButton << m_passwordField << m_showButton << m_confirmField << m_generateButton
          << m_copyButton << m_lockButton;
    // setTabOrder links two neighbours at a time. Two files give 2 Remove buttons and 8 fixed
    // controls, so 10 widgets are joined by 9 calls.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// returnPressed arrives whether or not locking is possible. Asking the button reuses the condition
// refresh has set on it, so Enter and a click obey the same rule.
void LockScreen::lockOnEnter()
{
    if (m_lockButton->isEnabled())
        reportFailures(lockAndSave());
}

void LockScreen::focusNextStep()
{
    QWidget* next = m_lockButton;
    // The tests run in the order of the work: an empty password or one of level 0 comes first,
    // then a confirmation that differs. If both are fine but the button is still disabled, focus
    // goes to the password field, because a disabled button cannot take it.
    if (m_passwordField->text().isEmpty() || core::level(m_controller.passwordStrength()) == 0)
        next = m_passwordField;
    else if (!m_controller.passwordsMatch())
        next = m_confirmField;
    else if (!m_lockButton->isEnabled())
        next = m_passwordField;
    next->setFocus(Qt::OtherFocusReason);
}

void LockScreen::refresh()
{
    const auto& files = m_controller.files();
    const bool busy = m_controller.busy();
    // The remembered folder belongs to the present set of files. Once the set is empty it is
    // forgotten, so the next choice can set its own.
    if (files.empty())
        chosenFolders().lockSources.clear();
    // Compares with the last refresh, so it has to be computed before m_hadFiles is overwritten.
    // It is true for the step from no files to some, not when more are added.
    const bool filesArrived = !files.empty() && !m_hadFiles;
    m_hadFiles = !files.empty();

    m_filesHint->setVisible(files.empty());
    m_fileList->setFiles(files);
    // Comes after setFiles, which may have created or removed the rows whose buttons are put in
    // order.
    orderTabs();
    m_fileList->setVisible(!files.empty());
    // The name applies to a result made of several files, so a single file does not show the row.
    m_nameRow->setVisible(files.size() >= 2);
    m_chooseButton->setText(files.empty() ? ferro::tr("Choose files") : ferro::tr("Add more files"));
    m_chooseButton->setToolTip(withKeys(m_chooseButton->text(), kChooseKeys));
    m_chooseButton->setEnabled(!busy && !m_reading);
    m_readingLine->setVisible(m_reading);

    // Only a field that differs is written, so typing keeps its cursor.
    if (m_passwordField->text() != m_controller.password())
        m_passwordField->setText(m_controller.password());
    if (m_confirmField->text() != m_controller.confirmPassword())
        m_confirmField->setText(m_controller.confirmPassword());

    const core::Strength strength = m_controller.passwordStrength();
    const int level = core::level(strength);
    const StatusColors colors = StatusColors::current();
    // Levels 3 and 4 get the good colour, 2 the caution colour, and 0 and 1 the bad one.
    const QColor levelColor = level >= 3 ? colors.good : level == 2 ? colors.caution : colors.bad;
    m_strengthBar->setValue(level);
    // The track is the level's own colour at an alpha of 56 out of 255. HexArgb writes that alpha
    // into the name, as #38 before the colour digits; the plain name() of the chunk has none.
    m_strengthBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                       "QProgressBar::chunk { border-radius: 3px; background: %2; }")
            .arg(QColor(levelColor.red(), levelColor.green(), levelColor.blue(), 56).name(QColor::HexArgb),
                 levelColor.name()));
    // The label is English in every language.
    m_strengthLabel->setText(QString::fromLatin1(core::label(strength)));
    // As wide as the widest label, so that the bar's end stays where it is.
    int widest = 0;
    for (const core::Strength each : {core::Strength::tooShort, core::Strength::weak, core::Strength::fair,
                                      core::Strength::strong, core::Strength::veryStrong})
        widest =
            std::max(widest, m_strengthLabel->fontMetrics().horizontalAdvance(QString::fromLatin1(core::label(each))));
    m_strengthLabel->setMinimumWidth(widest);
    m_strengthLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setTextColor(m_strengthLabel, levelColor);
    m_strengthBar->setAccessibleName(m_strengthLabel->text());

    const QString& confirmation = m_controller.confirmPassword();
    // An empty confirmation is not reported as a mismatch, so the line stays away until the user
    // has begun the second field.
    m_mismatchLabel->setVisible(!confirmation.isEmpty() && confirmation != m_controller.password());
    setTextColor(m_mismatchLabel, colors.bad);
    m_copyButton->setVisible(!m_controller.password().isEmpty());

    const auto& error = m_controller.error();
    m_errorNotice->setVisible(error.has_value());
    if (error)
        m_errorNotice->setText(*error);
    const auto& notice = m_controller.notice();
    // The notice shows while there are files and no password yet; the first character typed hides
    // it.
    const bool showNotice = notice && !files.empty() && m_controller.password().isEmpty();
    m_sampleNotice->setVisible(showNotice);
    if (showNotice)
        m_sampleNotice->setText(*notice);

    m_busyBar->setVisible(busy);
    m_busyLabel->setVisible(busy);
    // canLock does not know about m_reading, so the screen adds it. Otherwise locking could start
    // while chosen files are still on their way to the controller.
    m_lockButton->setEnabled(m_controller.canLock() && !m_reading);
    // The busy line and the result appear below the cards, often below the
    // fold: bring them (with the button between them) into view.
    bringIntoViewWhenNew(busy, m_busyWasShown, m_lockButton);

    const auto& result = m_controller.lockResult();
    m_resultNotice->setVisible(result.has_value());
    bringIntoViewWhenNew(result.has_value(), m_resultWasShown, m_resultNotice);
    if (result) {
        // Composed from data: shown as it stands. One multi-argument arg(), so
        // a "%1" inside the file name is not taken for a placeholder.
        m_resultNotice->setText(
            QStringLiteral("Checked: \"%1\" opens with your password and matches the original (%2 file%3, %4).")
                .arg(QString::fromStdString(result->outputName), QString::number(result->fileCount),
                     result->fileCount == 1 ? QString() : QStringLiteral("s"), core::formatSize(result->totalSize)));
    }
    // Has to stay last: focusNextStep looks at the password field's text and at whether the lock
    // button is enabled, both set above. Focus the user has already placed on a control is left
    // alone.
    if (filesArrived && focusRestsOnNoControl(this))
        focusNextStep();
}

// Static and given a QPointer, because the screen may be destroyed while the read is waiting and a
// member coroutine would then go on with a dangling this. The parameters are taken by value, so
// they live in the coroutine's own frame.
QCoro::Task<std::optional<std::vector<core::ChosenFile>>> LockScreen::readPicked(QPointer<LockScreen> self,
                                                                                 core::PickedFiles picked,
                                                                                 bool refocusChoose)
{
    // An empty choice skips the reading state, so a cancelled dialog does not flash the reading
    // line.
    if (!picked.empty() && isStillShown(self))
        self->setReading(true);
    const auto endReading = [self] { self->setReading(false); };
    const auto refused = [self, refocusChoose] {
        if (refocusChoose)
            self->m_chooseButton->setFocus(Qt::OtherFocusReason);
    };
    co_return co_await awaitChosenRead(
        self, core::readFilesForLocking(std::move(picked), core::LOCK_LIMIT_BYTES, core::LOCK_LIMIT_BYTES), endReading,
        refused);
}

void LockScreen::addRead(const QPointer<LockScreen>& self, core::AppController& controller,
                         const std::vector<core::ChosenFile>& chosen, const QString& folder)
{
    // Cleared before addFiles, so that a refresh caused by the new files already sees the reading
    // as over. It is set directly, without a refresh, and the callers refresh afterwards.
    if (self)
        self->m_reading = false;
    // The first files decide the folder: after some from folder A, adding more from folder B
    // leaves A remembered. The test has to precede addFiles, after which the list is no longer
    // empty.
    if (!chosen.empty() && (controller.files().empty() || chosenFolders().lockSources.isEmpty()))
        chosenFolders().lockSources = folder;
    controller.addFiles(chosen);
}

QCoro::Task<> LockScreen::chooseFilesToLock()
{
    // Both are taken before the first wait. After it the screen may be gone, so the code below
    // reaches it through self and does not use m_controller.
    QPointer<LockScreen> self(this);
    core::AppController& controller = m_controller;
    core::PickedFiles picked = co_await core::fileAccess().openFiles(true);
    // Has to be read before picked is moved into readPicked on the next line.
    const QString folder = picked.empty() ? QString() : picked.front()->folder();
    const auto read = co_await readPicked(self, std::move(picked), true);
    // No value means the read was refused, and the flow ends with the files as they were. A
    // cancelled dialog gives an empty list instead, which goes on.
    if (!read)
        co_return;
    const std::vector<core::ChosenFile>& chosen = *read;
    // Also an empty choice: a cancelled dialog clears an error and a result.
    addRead(self, controller, chosen, folder);
    if (!isStillShown(self))
        co_return;
    // Enables the choose button again and brings the lock button up to date, which the focus step
    // below needs, as a disabled widget cannot be focused.
    self->refresh();
    // Focus goes on with the task, visibly, instead of nowhere.
    if (chosen.empty())
        self->m_chooseButton->setFocus(Qt::OtherFocusReason);
    else
        self->focusNextStep();
}

// The paths are taken by value because dropEvent returns at the first wait. The folder comes from
// the first path, even when the drop spans several folders.
QCoro::Task<> LockScreen::addDroppedFiles(QStringList paths)
{
    QPointer<LockScreen> self(this);
    core::AppController& controller = m_controller;
    const QString folder = paths.isEmpty() ? QString() : QFileInfo(paths.front()).absolutePath();
    const auto read = co_await readPicked(self, core::localFiles(paths), false);
    if (!read)
        co_return;
    addRead(self, controller, *read, folder);
    // Unlike a choice in the dialog, a drop sets no focus of its own; refresh may still move it
    // when these are the first files.
    if (self)
        self->refresh();
}

QCoro::Task<> LockScreen::lockAndSave()
{
    QPointer<LockScreen> self(this);
    core::AppController& controller = m_controller;
    // The button is disabled while the run goes on, which moves focus away:
    // it comes back to where it was (the button or a password field).
    const QPointer<QWidget> focused = focusInWindowOf(this);
    const auto result = co_await controller.lock();
    // Without a result there is nothing to save, and when the user has left the screen no save
    // step follows. Focus is given back on this way out too.
    if (!result || !isStillShown(self)) {
        restoreFocus(focused);
        co_return;
    }
    const bool saved = co_await saveResult(controller, result->outputName, result->bytes, chosenFolders().lockSources);
    restoreFocus(focused);
    // The screen is checked again because saving was another wait. A save that did not happen
    // brings no message.
    if (saved && isStillShown(self))
        showMessage(self, QStringLiteral("Locked file saved."));
}

QCoro::Task<> LockScreen::copyPassword()
{
    QPointer<LockScreen> self(this);
    copySecret(m_controller.password());
    // The clipboard answers at once here; the check stays for platforms where
    // the write completes later.
    if (isStillShown(self))
        showMessage(self, QStringLiteral("Password copied. Keep it somewhere safe."));
    // The only coroutine keyword in this body. Without it the function would be an ordinary one
    // that has to return a Task itself.
    co_return;
}

// A drag that is not accepted here gets no drop event, so the pointer already tells the user that
// files cannot be taken now.
void LockScreen::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_controller.busy() && !m_reading && !localFilePaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void LockScreen::dropEvent(QDropEvent* event)
{
    const QStringList paths = localFilePaths(event->mimeData());
    // Asked again because locking or reading may have begun while the drag hovered over the
    // screen.
    if (m_controller.busy() || m_reading || paths.isEmpty())
        return;
    event->acceptProposedAction();
    reportFailures(addDroppedFiles(paths));
}

}  // namespace ferro::ui
