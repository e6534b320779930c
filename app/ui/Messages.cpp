// The queued transient message bar at the bottom of the window.
#include "ui/Messages.h"

#include "services/Localization.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace ferro::ui {

namespace {
constexpr int kBarMargin = 16;
constexpr int kBarMaxWidth = 560;
}  // namespace

void showMessage(QWidget* anyWidgetInTheWindow, const QString& englishText)
{
    if (!anyWidgetInTheWindow)
        return;
    QWidget* window = anyWidgetInTheWindow->window();
    MessageBar* bar = MessageBar::of(window);
    if (!bar)
        bar = new MessageBar(window, MessageBar::Placement::floating);
    bar->enqueue(ferro::tr(englishText));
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
    : QFrame(parent), m_placement(placement), m_label(new QLabel(this)), m_timer(new QTimer(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleMessageBar);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("messageBar"));
    // Always dark with light text, like the toolkit's usual snack bar, in
    // both themes.
    setStyleSheet(QStringLiteral("QFrame#messageBar { background-color: #30343B; border-radius: 8px; }"
                                 " QLabel { color: #F4F5F7; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    m_label->setObjectName(QStringLiteral("messageText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    row->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBar::showNext);
    if (m_placement == Placement::floating) {
        // Floating over the window's controls, it must not take their clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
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
    return widget->window()->findChild<MessageBar*>();
}

void MessageBar::enqueue(const QString& text)
{
    m_queue.push_back(text);
    if (!m_timer->isActive())
        showNext();
}

QString MessageBar::currentText() const
{
    return isVisible() || m_timer->isActive() ? m_label->text() : QString();
}

void MessageBar::showNext()
{
    if (m_queue.empty()) {
        m_label->clear();
        hide();
        return;
    }
    m_label->setText(m_queue.front());
    m_queue.pop_front();
    setAccessibleName(m_label->text());
    place();
    show();
    raise();
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
    m_timer->start(kMessageMillis);
}

void MessageBar::place()
{
    QWidget* window = parentWidget();
    if (!window || m_placement == Placement::inLayout)
        return;
    const int width = std::min(kBarMaxWidth, window->width() - 2 * kBarMargin);
    m_label->setFixedWidth(std::max(0, width - 32));
    adjustSize();
    const int height = sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kBarMargin, width, height);
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace ferro::ui
