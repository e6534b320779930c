// A tinted, outlined box with an icon and a wrapped plain-text message.
#include "ui/NoticeBox.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ferro::ui {

namespace {
constexpr int kInnerMargin = 12;
constexpr int kIconGap = 10;
constexpr int kIconSize = 20;
constexpr qreal kCornerRadius = 10;

// Assistive technology hears an error as an alert and any other notice (a
// result line, a hint) as a status, named by its text.
class AccessibleNotice : public QAccessibleWidget {
public:
    explicit AccessibleNotice(NoticeBox* box) : QAccessibleWidget(box, QAccessible::StatusBar) {}
    QAccessible::Role role() const override
    {
        return static_cast<const NoticeBox*>(widget())->kind() == NoticeBox::Kind::error ? QAccessible::AlertMessage
                                                                                         : QAccessible::StatusBar;
    }
};

QAccessibleInterface* accessibleNotice(const QString& className, QObject* object)
{
    if (className == QLatin1String("ferro::ui::NoticeBox") && object)
        return new AccessibleNotice(static_cast<NoticeBox*>(object));
    return nullptr;
}

}  // namespace

NoticeBox::NoticeBox(const QString& text, Kind kind, QWidget* parent)
    : QFrame(parent), m_kind(kind), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleNotice);
        return true;
    }();
    (void)factoryInstalled;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInnerMargin, kInnerMargin, kInnerMargin, kInnerMargin);
    row->setSpacing(kIconGap);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAccessibleName(QString());
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    setText(text);
    applyColours();
}

void NoticeBox::setText(const QString& text)
{
    const bool changed = text != m_text->text();
    m_text->setText(text);
    setAccessibleName(text);
    if (changed && isVisible())
        announce();
}

void NoticeBox::announce()
{
    if (m_text->text().isEmpty())
        return;
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void NoticeBox::setVisible(bool visible)
{
    // Only a box the screen shows, such as an error or a result: not a hint
    // that is always there and shows with its screen.
    const bool appearing = visible && isHidden();
    QFrame::setVisible(visible);
    if (appearing && isVisible())
        announce();
}

QString NoticeBox::text() const
{
    return m_text->text();
}

void NoticeBox::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    applyColours();
}

void NoticeBox::changeEvent(QEvent* event)
{
    // A theme switch replaces the application palette.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QFrame::changeEvent(event);
}

QColor NoticeBox::colour() const
{
    const StatusColors status = StatusColors::current();
    return m_kind == Kind::error ? status.bad : status.caution;
}

void NoticeBox::applyColours()
{
    const QString iconName = m_kind == Kind::error ? QStringLiteral("alert-circle") : QStringLiteral("info-circle");
    m_icon->setPixmap(icon(iconName, colour(), kIconSize).pixmap(kIconSize, kIconSize));
    update();
}

void NoticeBox::paintEvent(QPaintEvent*)
{
    // Drawn rather than styled, so that a caller's object name or style
    // sheet cannot take the frame away.
    QColor tint = colour();
    tint.setAlphaF(0.08f);
    QColor outline = colour();
    outline.setAlphaF(0.40f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

}  // namespace ferro::ui
