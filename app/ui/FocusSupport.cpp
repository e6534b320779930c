// The always-visible focus ring and Enter on buttons, for every window.
#include "ui/FocusSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace ferro::ui {

namespace {

constexpr qreal kRingWidth = 2;
constexpr qreal kRingRadius = 6;

bool drawsOwnFocus(const QWidget* widget)
{
    if (widget->property(kDrawsOwnFocus).toBool())
        return true;
    // Text fields widen their border in the brand colour on focus.
    return qobject_cast<const QLineEdit*>(widget) != nullptr;
}

class KeyboardSupport : public QObject {
public:
    explicit KeyboardSupport(QObject* parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
        qApp->installEventFilter(this);
        follow(QApplication::focusWidget());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
            QTimer::singleShot(0, this, &settleActivation);
        if (event->type() == QEvent::KeyPress)
            return pressOnEnter(watched, static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::Paint && watched == m_ringed.data() && !m_painting) {
            // Let the control paint itself first, then draw the ring over it.
            m_painting = true;
            watched->event(event);
            m_painting = false;
            paintRing(m_ringed.data());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void follow(QWidget* now)
    {
        if (m_ringed)
            m_ringed->update();
        m_ringed = now && !drawsOwnFocus(now) ? now : nullptr;
        if (m_ringed)
            m_ringed->update();
    }

    static void paintRing(QWidget* widget)
    {
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(widget->palette().color(QPalette::Highlight), kRingWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kRingWidth / 2;
        painter.drawRoundedRect(QRectF(widget->rect()).adjusted(inset, inset, -inset, -inset), kRingRadius,
                                kRingRadius);
    }

    // Outside dialogs Qt presses a focused button with Space only; Enter does
    // the same here. Menus, dialogs' own default buttons and fields keep
    // theirs.
    static bool pressOnEnter(QObject* watched, QKeyEvent* key)
    {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || key->isAutoRepeat())
            return false;
        // A dialog presses its default button on Enter already.
        if (qobject_cast<QDialog*>(button->window()))
            return false;
        if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu()) {
            push->showMenu();
            return true;
        }
        if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu()) {
            tool->showMenu();
            return true;
        }
        button->animateClick();
        return true;
    }

    QPointer<QWidget> m_ringed;
    bool m_painting = false;
};

KeyboardSupport* g_support = nullptr;

}  // namespace

void settleActivation()
{
    // Qt ignores the system's activation of a window while one of its popups
    // is open. A file dialog closed by Return in its name field, with the
    // completion list still showing, closes before that list: the system
    // activates the window behind it in between, Qt drops the news, and the
    // window keeps the system's focus without a focused control until the
    // user switches windows. Once no popup is left, a window that has the
    // system's focus is made the active one, which gives its focus widget
    // the focus again.
    if (QApplication::activePopupWidget())
        return;
    QWindow* focused = QGuiApplication::focusWindow();
    if (!focused)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() != focused || !window->isVisible() || window->windowType() == Qt::Popup)
            continue;
        if (QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
        return;
    }
}

void installKeyboardSupport()
{
    if (g_support || !qApp)
        return;
    g_support = new KeyboardSupport(qApp);
    QObject::connect(g_support, &QObject::destroyed, [] { g_support = nullptr; });
}

}  // namespace ferro::ui
