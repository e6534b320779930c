// The root of the interface and its home page.
#include "ui/AppRoot.h"

#include "core/AppController.h"
#include "services/Localization.h"
#include "ui/AppHeader.h"
#include "ui/FocusSupport.h"
#include "ui/Icons.h"
#include "ui/LockScreen.h"
#include "ui/Messages.h"
#include "ui/ModeSwitch.h"
#include "ui/ScreenParts.h"
#include "ui/Shortcuts.h"
#include "ui/Theme.h"
#include "ui/UnlockScreen.h"

#include <ferro/engine/AppHost.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace ferro::ui {

namespace {
constexpr int kColumnMaxWidth = 680;
constexpr int kSideMargin = 16;

// The page's scroll bar takes its width from one side of the page only: the
// column moves over by as much on the other side, so it stays centred in the
// window whether the page scrolls or not, and does not jump on a mode switch.
void centreColumn(QScrollArea* scroll, QHBoxLayout* centring)
{
    const QScrollBar* bar = scroll->verticalScrollBar();
    const int taken = bar->maximum() > bar->minimum() ? bar->sizeHint().width() : 0;
    // The bar stands on the right, or on the left in a right-to-left language.
    const bool rightToLeft = scroll->layoutDirection() == Qt::RightToLeft;
    QMargins margins = centring->contentsMargins();
    margins.setLeft(kSideMargin + (rightToLeft ? 0 : taken));
    margins.setRight(kSideMargin + (rightToLeft ? taken : 0));
    if (margins != centring->contentsMargins())
        centring->setContentsMargins(margins);
}
}  // namespace

struct AppRoot::Parts {
    AppHeader* header = nullptr;
    QLabel* heading = nullptr;
    QLabel* explanation = nullptr;
    ModeSwitch* modeSwitch = nullptr;
    QVBoxLayout* page = nullptr;
    QScrollArea* scroll = nullptr;
    QHBoxLayout* centring = nullptr;
    // The screen of the mode on display; replaced (and its state dropped)
    // when the mode changes.
    QPointer<QWidget> screen;
    core::AppMode screenMode = core::AppMode::lock;
    bool dragAccepted = false;
    bool themeCheckPending = false;
};

AppRoot::AppRoot(core::AppController& controller, engine::AppHost& host, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_host(host), m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("appRoot"));
    setAssetLoader(&host.assets());
    loadAppFonts();
    applyTheme(systemBrightness());
    setAutoFillBackground(true);
    installKeyboardSupport();
    // The system's light/dark setting may change while the program runs.
    qApp->installEventFilter(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    std::vector<HeaderAction> actions;
    actions.push_back(
        {"Sample", [this] { m_controller.loadSample(); }, QString(), "Load sample", QStringLiteral("sampleButton")});
    actions.push_back({"Start over", [this] { m_controller.startOver(); }, QStringLiteral("refresh"), nullptr,
                       QStringLiteral("startOverButton")});
    m_parts->header = new AppHeader(std::move(actions), host.messenger(), this);
    outer->addWidget(m_parts->header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: Tab goes from control to control, and the
    // page scrolls to the one that takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll, 1);

    // Transient messages take room below the page instead of covering the
    // controls at its bottom; the room goes away with the message.
    auto* messageRow = new QHBoxLayout;
    messageRow->setContentsMargins(16, 8, 16, 16);
    messageRow->addStretch(0);
    messageRow->addWidget(new MessageBar(this, MessageBar::Placement::inLayout), 1);
    messageRow->addStretch(0);
    outer->addLayout(messageRow);

    auto* canvas = new QWidget(scroll);
    auto* centring = new QHBoxLayout(canvas);
    // Little above and below, so that the main button shows at the first size.
    centring->setContentsMargins(kSideMargin, 12, kSideMargin, 32);
    m_parts->scroll = scroll;
    m_parts->centring = centring;
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [scroll, centring] { centreColumn(scroll, centring); });
    auto* column = new QWidget(canvas);
    column->setObjectName(QStringLiteral("pageColumn"));
    column->setMaximumWidth(kColumnMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    scroll->setWidget(canvas);
    // A control that takes the focus (by Tab, or after a dialog) is scrolled
    // into view: Enter must never press something the user cannot see.
    connect(qApp, &QApplication::focusChanged, this, [canvas](QWidget*, QWidget* now) {
        if (now && canvas->isAncestorOf(now))
            bringIntoView(now);
    });

    auto* content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);

    m_parts->heading = new QLabel(column);
    m_parts->heading->setObjectName(QStringLiteral("heading"));
    m_parts->heading->setTextFormat(Qt::PlainText);
    m_parts->heading->setWordWrap(true);
    QFont headingFont = m_parts->heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.7);
    headingFont.setWeight(QFont::ExtraBold);
    m_parts->heading->setFont(headingFont);
    content->addWidget(m_parts->heading);

    m_parts->explanation = new QLabel(column);
    m_parts->explanation->setObjectName(QStringLiteral("explanation"));
    m_parts->explanation->setTextFormat(Qt::PlainText);
    m_parts->explanation->setWordWrap(true);
    applyColours();
    content->addWidget(m_parts->explanation);

    m_parts->modeSwitch = new ModeSwitch(column);
    content->addWidget(m_parts->modeSwitch);
    connect(m_parts->modeSwitch, &ModeSwitch::modeChosen, this,
            [this](core::AppMode mode) { m_controller.selectMode(mode); });

    m_parts->page = new QVBoxLayout;
    m_parts->page->setContentsMargins(0, 0, 0, 0);
    content->addLayout(m_parts->page);
    content->addStretch(1);

    // Files dropped anywhere in the window (the header, the margins beside
    // the column) go to the screen of the mode, as if dropped on it.
    setAcceptDrops(true);

    ShortcutActions shortcuts;
    shortcuts.choose = [this] {
        // The choose button of the screen on display, as if pressed.
        for (const char* name : {"chooseFilesButton", "chooseLockedFileButton"}) {
            auto* button = m_parts->screen ? m_parts->screen->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
            if (button && button->isEnabled()) {
                button->setFocus(Qt::ShortcutFocusReason);
                button->click();
                return;
            }
        }
    };
    shortcuts.lockMode = [this] { m_controller.selectMode(core::AppMode::lock); };
    shortcuts.unlockMode = [this] { m_controller.selectMode(core::AppMode::unlock); };
    installShortcuts(this, std::move(shortcuts));

    connect(&m_controller, &core::AppController::changed, this, &AppRoot::refresh);
    connect(&currentLanguage(), &CurrentLanguage::changed, this, &AppRoot::retranslate);

    retranslate();
    refresh();
}

AppRoot::~AppRoot() = default;

AppHeader* AppRoot::header() const
{
    return m_parts->header;
}

void AppRoot::refresh()
{
    m_parts->modeSwitch->setMode(m_controller.mode());
    showScreenOfMode();
}

void AppRoot::showScreenOfMode()
{
    const core::AppMode mode = m_controller.mode();
    if (m_parts->screen && m_parts->screenMode == mode)
        return;
    if (m_parts->screen) {
        // Out of the layout at once, destroyed once its own handlers are done.
        m_parts->page->removeWidget(m_parts->screen);
        m_parts->screen->hide();
        m_parts->screen->deleteLater();
    }
    QWidget* column = m_parts->modeSwitch->parentWidget();
    QWidget* screen = nullptr;
    if (mode == core::AppMode::lock)
        screen = new LockScreen(m_controller, column);
    else
        screen = new UnlockScreen(m_controller, column);
    m_parts->screen = screen;
    m_parts->screenMode = mode;
    m_parts->page->addWidget(screen);
    screen->show();
}

bool AppRoot::forwardToScreen(QDropEvent* event)
{
    event->ignore();
    if (!m_parts->screen)
        return false;
    // Straight to the screen's handler: through the application the event
    // would travel on to the parents and come back here.
    static_cast<QObject*>(m_parts->screen.data())->event(event);
    return event->isAccepted();
}

void AppRoot::dragEnterEvent(QDragEnterEvent* event)
{
    m_parts->dragAccepted = forwardToScreen(event);
}

void AppRoot::dragMoveEvent(QDragMoveEvent* event)
{
    // The screen decides once, on entering.
    if (m_parts->dragAccepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void AppRoot::dropEvent(QDropEvent* event)
{
    forwardToScreen(event);
}

void AppRoot::applyColours()
{
    QPalette muted = m_parts->explanation->palette();
    muted.setColor(QPalette::WindowText, mutedTextColor());
    m_parts->explanation->setPalette(muted);
}

bool AppRoot::eventFilter(QObject* watched, QEvent* event)
{
    // A theme change reaches many objects at once: look at the setting once.
    if (event->type() == QEvent::ThemeChange && !m_parts->themeCheckPending) {
        m_parts->themeCheckPending = true;
        QTimer::singleShot(0, this, [this] {
            m_parts->themeCheckPending = false;
            const Brightness wanted = systemBrightness();
            if (wanted != currentBrightness())
                applyTheme(wanted);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void AppRoot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_parts->explanation)
        applyColours();
    if (event->type() == QEvent::LayoutDirectionChange && m_parts->scroll)
        centreColumn(m_parts->scroll, m_parts->centring);
    QWidget::changeEvent(event);
}

void AppRoot::retranslate()
{
    const bool rtl = currentLanguage().rightToLeft();
    setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    // The application title is translated; the native window title is the
    // host's.
    setWindowTitle(ferro::tr("Ferrolock – orvane"));

    m_parts->header->retranslate();
    m_parts->heading->setText(ferro::tr("Lock files with a password"));
    m_parts->explanation->setText(
        ferro::tr("Strong encryption on this device, in the open age format: your locked files can"
                  " always be opened, here or with the free age tool."));
    m_parts->modeSwitch->retranslate();
    if (auto* lock = qobject_cast<LockScreen*>(m_parts->screen.data()))
        lock->retranslate();
    else if (auto* unlock = qobject_cast<UnlockScreen*>(m_parts->screen.data()))
        unlock->retranslate();
}

}  // namespace ferro::ui
