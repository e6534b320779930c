// The segmented Lock/Unlock switch.
#include "ui/ModeSwitch.h"

#include "services/Localization.h"
#include "ui/FocusSupport.h"
#include "ui/Icons.h"
#include "ui/Shortcuts.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QPainter>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QPushButton>

namespace ferro::ui {

namespace {

// Draws two joined buttons of which one is checked, and reports when the user picks the other. A
// click goes through choose, which compares the mode with m_current and emits modeChosen if they
// differ. Only setMode changes m_current, so the owner must answer the signal with setMode to
// complete the switch. The segments carry a property by which the accessibility factory tells them
// from ordinary push buttons.
constexpr int kIconSide = 18;
constexpr int kSegmentHeight = 40;
constexpr qreal kRadius = 20;
constexpr const char* kSegmentProperty = "ferroModeSegment";

// A segment is one of two exclusive options: assistive technology hears a
// radio button, checked or not, that can be pressed.
class AccessibleSegment : public QAccessibleWidget {
public:
    explicit AccessibleSegment(QPushButton* segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        // The base state is kept and only the two check flags are set, so focus, disabled and the
        // like still come from the widget.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (!button()->isEnabled())
            return;
        if (name == pressAction())
            button()->click();
        else if (name == setFocusAction())
            button()->setFocus(Qt::OtherFocusReason);
    }

private:
    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

QAccessibleInterface* accessibleSegment(const QString& className, QObject* object)
{
    // Segment declares no meta-object of its own and so goes by the class name QPushButton, like
    // every plain button. The property decides; nullptr leaves other buttons to the remaining
    // factories.
    if (className == QLatin1String("QPushButton") && object && object->property(kSegmentProperty).toBool())
        return new AccessibleSegment(static_cast<QPushButton*>(object));
    return nullptr;
}

// One segment, drawn here rather than through a style sheet: with a
// right-to-left application the style-sheet label puts the text and the icon
// apart.
class Segment : public QPushButton {
public:
    Segment(const QString& iconName, bool leading, QWidget* parent)
        : QPushButton(parent), m_iconName(iconName), m_leading(leading)
    {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setProperty(kDrawsOwnFocus, true);
        setProperty(kSegmentProperty, true);
        setCursor(Qt::PointingHandCursor);
        // The two segments share the width of the row, while the height stays at the hint's 40.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont semiBold = font();
        semiBold.setWeight(QFont::DemiBold);
        setFont(semiBold);
    }

    QSize sizeHint() const override
    {
        // Icon, a gap of 8, the text, and 32 of room at the sides: a text 40 wide gives 98 by 40.
        // The minimum is the same, so a layout does not squeeze the label.
        const int textWidth = fontMetrics().horizontalAdvance(text());
        return {textWidth + kIconSide + 8 + 32, kSegmentHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const bool on = isChecked();
        // Moved in by half a pixel so that a line one pixel wide falls on whole pixels. At a
        // height of 40 the box is 39 high and the radius becomes 19.5, which makes the outer end a
        // full half circle.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

        // Rounded at the outer end: the reading start of the first segment,
        // the reading end of the second.
        const bool roundLeft = (layoutDirection() == Qt::LeftToRight) == m_leading;
        QPainterPath outline;
        const qreal r = std::min(kRadius, box.height() / 2);
        // Left to right, the first segment is rounded on the left and the second on the right;
        // right to left, the two swap. The inner edge stays straight so that the segments meet.
        if (roundLeft) {
            outline.moveTo(box.right(), box.top());
            outline.lineTo(box.left() + r, box.top());
            outline.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 90, 90);
            outline.lineTo(box.left(), box.bottom() - r);
            outline.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 180, 90);
            outline.lineTo(box.right(), box.bottom());
        } else {
            outline.moveTo(box.left(), box.top());
            outline.lineTo(box.right() - r, box.top());
            // Arc angles count anticlockwise from three o'clock. This branch runs clockwise along
            // the right end, hence the negative sweeps, where the left end above uses positive
            // ones.
            outline.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
            outline.lineTo(box.right(), box.bottom() - r);
            outline.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
            outline.lineTo(box.left(), box.bottom());
        }
        outline.closeSubpath();
        const QColor border = on ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
        painter.setPen(QPen(hasFocus() ? pal.color(QPalette::Highlight) : border, hasFocus() ? 2 : 1));
        painter.setBrush(on ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        painter.drawPath(outline);
        if (hasFocus() && on) {
            // A ring inside the filled segment, so focus shows on it too.
            painter.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(4, 4, -4, -4), r - 4, r - 4);
        }

        // Disabled is tested first, so a checked segment loses its highlighted ink too when it is
        // disabled.
        const QColor ink = !isEnabled() ? pal.color(QPalette::Disabled, QPalette::ButtonText)
            : on                        ? pal.color(QPalette::HighlightedText)
                                        : pal.color(QPalette::ButtonText);
        const QPixmap glyph = ui::icon(m_iconName, ink, kIconSide).pixmap(kIconSide, kIconSide);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int contentWidth = kIconSide + 8 + textWidth;
        // Icon, gap and text are centred as one block. With a width of 150 and a text of 40 the
        // block is 66 wide and starts at 42: left to right the icon is at 42 and the text at 68,
        // right to left the text is at 42 and the icon at 90.
        const int x0 = (width() - contentWidth) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The icon leads in reading order.
        const int iconX = rtl ? x0 + textWidth + 8 : x0;
        const int textX = rtl ? x0 : x0 + kIconSide + 8;
        painter.drawPixmap(iconX, (height() - kIconSide) / 2, glyph);
        painter.setPen(ink);
        painter.drawText(QRect(textX, 0, textWidth + 1, height()), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    QString m_iconName;
    bool m_leading;
};

}  // namespace

ModeSwitch::ModeSwitch(QWidget* parent)
    : QWidget(parent),
      m_lock(new Segment(QStringLiteral("lock"), true, this)),
      m_unlock(new Segment(QStringLiteral("lock-open"), false, this)),
      m_group(new QButtonGroup(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleSegment);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("modeSwitch"));
    m_lock->setObjectName(QStringLiteral("lockSegment"));
    m_unlock->setObjectName(QStringLiteral("unlockSegment"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_lock);
    row->addWidget(m_unlock);
    // Checking one segment unchecks the other, and a click on the checked one cannot clear it.
    // That is why setMode touches one button only.
    m_group->setExclusive(true);
    m_group->addButton(m_lock);
    m_group->addButton(m_unlock);
    // Must agree with the initial value of m_current, or the first click would be judged against
    // the wrong mode.
    m_lock->setChecked(true);
    // Only a real choice reports: clicking the selected segment changes nothing.
    auto choose = [this](core::AppMode mode) {
        // By now the click has already moved the check mark, while m_current still holds the old
        // mode. If the owner turns the choice down, setMode with the old mode moves the mark back.
        if (mode != m_current)
            emit modeChosen(mode);
    };
    // clicked is not emitted by setChecked, so setMode never comes back as a modeChosen.
    connect(m_lock, &QPushButton::clicked, this, [choose] { choose(core::AppMode::lock); });
    connect(m_unlock, &QPushButton::clicked, this, [choose] { choose(core::AppMode::unlock); });
    retranslate();
}

void ModeSwitch::setMode(core::AppMode mode)
{
    m_current = mode;
    (mode == core::AppMode::lock ? m_lock : m_unlock)->setChecked(true);
}

core::AppMode ModeSwitch::mode() const
{
    // The mode last given to setMode, which can differ from the check mark between a click and the
    // owner's answer.
    return m_current;
}

void ModeSwitch::retranslate()
{
    // The texts come first, because the accessible names and tooltips below are read back from
    // them. A change of language needs another call.
    m_lock->setText(ferro::tr("Lock"));
    m_unlock->setText(ferro::tr("Unlock"));
    m_lock->setAccessibleName(m_lock->text());
    m_unlock->setAccessibleName(m_unlock->text());
    m_lock->setToolTip(withKeys(m_lock->text(), kLockModeKeys));
    m_unlock->setToolTip(withKeys(m_unlock->text(), kUnlockModeKeys));
}

}  // namespace ferro::ui
