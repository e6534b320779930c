// The queued transient message bar at the bottom of the window.
#include "ui/Messages.h"

#include "services/Localization.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace ferro::ui {

namespace {
// Shows short messages one at a time in a bar that belongs to the window. The free functions
// translate their texts, find or make the window's bar and pass everything to enqueue. From there
// showNext takes the front entry, shows it and starts the timer. The timer's end or a press of the
// action button leads back to showNext, which hides the bar once the queue is empty. A running
// timer is the sign that a message is up, so whatever shows a message must also start it.
constexpr int kBarMargin = 16;
constexpr int kBarMaxWidth = 560;

// The window's bar, made floating over it when it has none yet.
MessageBar* barOfWindow(QWidget* anyWidgetInTheWindow)
{
    QWidget* window = anyWidgetInTheWindow->window();
    MessageBar* bar = MessageBar::of(window);
    return bar ? bar : new MessageBar(window, MessageBar::Placement::floating);
}
}  // namespace

void showMessage(QWidget* anyWidgetInTheWindow, const QString& englishText)
{
    if (anyWidgetInTheWindow)
        barOfWindow(anyWidgetInTheWindow)->enqueue(ferro::tr(englishText));
}

void showMessageWithAction(QWidget* anyWidgetInTheWindow, const QString& englishText, const QString& englishActionLabel,
                           std::function<void()> action)
{
    if (anyWidgetInTheWindow)
        barOfWindow(anyWidgetInTheWindow)
            ->enqueue(ferro::tr(englishText), ferro::tr(englishActionLabel), std::move(action));
}

namespace {

// The bar is an alert to assistive technology; its name is the text shown.
QAccessibleInterface* accessibleMessageBar(const QString& className, QObject* object)
{
    if (className == QLatin1String("ferro::ui::MessageBar") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

}  // namespace

MessageBar::MessageBar(QWidget* parent, Placement placement)
    : QFrame(parent),
      m_placement(placement),
      m_label(new QLabel(this)),
      m_actionButton(new QPushButton(this)),
      m_timer(new QTimer(this))
{
    // The initializer of a static runs once per process, so the first bar registers the factory
    // and later bars leave it alone.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleMessageBar);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("messageBar"));
    // Always dark with light text, like the toolkit's usual snack bar, in
    // both themes.
    setStyleSheet(
        QStringLiteral("QFrame#messageBar { background-color: #30343B; border-radius: 8px; }"
                       " QLabel { color: #F4F5F7; }"
                       " QPushButton { color: #9CC3FF; background: transparent; border: 2px solid transparent;"
                       " border-radius: 6px; padding: 2px 8px; font-weight: 600; }"
                       " QPushButton:focus { border-color: #F4F5F7; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    m_label->setObjectName(QStringLiteral("messageText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    row->addWidget(m_label, 1);
    m_actionButton->setObjectName(QStringLiteral("messageAction"));
    m_actionButton->setProperty("ferroDrawsOwnFocus", true);
    m_actionButton->hide();
    row->addWidget(m_actionButton);
    connect(m_actionButton, &QPushButton::clicked, this, &MessageBar::runAction);
    // The shortcut belongs to the parent, but its handler is tied to the bar and ends with it. The
    // check lets the key do nothing for a message without an action or while the bar is hidden.
    auto* undo = new QShortcut(QKeySequence::Undo, parent, this, [this] {
        if (m_action && isVisible())
            runAction();
    });
    undo->setContext(Qt::WindowShortcut);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBar::showNext);
    if (m_placement == Placement::floating) {
        // Floating over the window's controls, it must not take their clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The filter reports the parent's resizes, as no layout moves a floating bar.
        parent->installEventFilter(this);
    } else {
        setMaximumWidth(kBarMaxWidth);
    }
    hide();
}

MessageBar* MessageBar::of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    // The search covers all descendants, so it finds a bar deep in a layout as well as a floating
    // one.
    return widget->window()->findChild<MessageBar*>();
}

void MessageBar::enqueue(const QString& text, const QString& actionLabel, std::function<void()> action)
{
    // Queued first, then shown only if no message is up. Three calls in a row show the first at
    // once, the second after 4 s and the third after 8 s; pendingCount is 2 meanwhile, since the
    // shown entry has left the queue.
    m_queue.push_back(Entry{text, actionLabel, std::move(action)});
    if (!m_timer->isActive())
        showNext();
}

QString MessageBar::currentText() const
{
    // The timer counts too, because isVisible is false for a bar whose window is hidden although
    // its message is still running.
    return isVisible() || m_timer->isActive() ? m_label->text() : QString();
}

void MessageBar::showNext()
{
    if (m_queue.empty()) {
        m_label->clear();
        // Drops whatever the action captured, and keeps the undo shortcut from finding an old one.
        m_action = nullptr;
        hide();
        return;
    }
    Entry entry = std::move(m_queue.front());
    m_queue.pop_front();
    m_label->setText(entry.text);
    m_action = std::move(entry.action);
    m_actionButton->setVisible(bool(m_action));
    m_actionButton->setText(entry.actionLabel);
    m_actionButton->setToolTip(entry.actionLabel + QStringLiteral(" (") +
                               QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText) + QLatin1Char(')'));
    // A floating bar lets clicks through, except to its button.
    if (m_placement == Placement::floating)
        setAttribute(Qt::WA_TransparentForMouseEvents, !m_action);
    // Name, text and button are set before place measures the bar, and the name before the alert
    // goes out, since the alert is announced by it.
    setAccessibleName(m_label->text());
    place();
    show();
    raise();
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
    m_timer->start(kMessageMillis);
}

void MessageBar::runAction()
{
    // Once only: the message goes with it.
    std::function<void()> action = std::move(m_action);
    // A moved-from function has no guaranteed state, so it is emptied explicitly. The action runs
    // last, from the local copy: showNext has then replaced m_action, and a message the action
    // queues lines up behind those already waiting.
    m_action = nullptr;
    m_timer->stop();
    showNext();
    if (action)
        action();
}

void MessageBar::place()
{
    QWidget* window = parentWidget();
    if (!window || m_placement == Placement::inLayout)
        return;
    const int width = std::min(kBarMaxWidth, window->width() - 2 * kBarMargin);
    // The 32 are the row's left and right margins. A window 400 wide gives a bar of 368, a label
    // of 336 and x = 16; one 800 wide gives 560 and x = 120. The label's width must be fixed
    // before the height is read, because wrapping decides the height. Below a window width of 64
    // the label's width would turn negative, hence the 0.
    m_label->setFixedWidth(std::max(0, width - 32));
    adjustSize();
    const int height = sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kBarMargin, width, height);
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden bar needs no move, as showNext places it before showing it. The event is passed on,
    // so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace ferro::ui
