// The segmented Lock/Unlock switch.
#include "ui/ModeSwitch.h"

#include "services/Localization.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

namespace ferro::ui {

namespace {

QIcon segmentIcon(const QString& name, const QColor& off, const QColor& on)
{
    QIcon result;
    result.addPixmap(icon(name, off, 18).pixmap(18, 18), QIcon::Normal, QIcon::Off);
    result.addPixmap(icon(name, on, 18).pixmap(18, 18), QIcon::Normal, QIcon::On);
    return result;
}

}  // namespace

ModeSwitch::ModeSwitch(QWidget* parent)
    : QWidget(parent), m_lock(new QPushButton(this)), m_unlock(new QPushButton(this)),
      m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("modeSwitch"));
    m_lock->setObjectName(QStringLiteral("lockSegment"));
    m_unlock->setObjectName(QStringLiteral("unlockSegment"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QPushButton* segment : {m_lock, m_unlock}) {
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setMinimumHeight(40);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setIconSize(QSize(18, 18));
        row->addWidget(segment);
    }
    m_group->setExclusive(true);
    m_group->addButton(m_lock);
    m_group->addButton(m_unlock);
    m_lock->setChecked(true);
    // Only a real choice reports: clicking the selected segment changes nothing.
    auto choose = [this](core::AppMode mode) {
        if (mode != m_current)
            emit modeChosen(mode);
    };
    connect(m_lock, &QPushButton::clicked, this, [choose] { choose(core::AppMode::lock); });
    connect(m_unlock, &QPushButton::clicked, this, [choose] { choose(core::AppMode::unlock); });
    applyStyle();
    retranslate();
}

void ModeSwitch::setMode(core::AppMode mode)
{
    m_current = mode;
    (mode == core::AppMode::lock ? m_lock : m_unlock)->setChecked(true);
}

core::AppMode ModeSwitch::mode() const
{
    return m_current;
}

void ModeSwitch::retranslate()
{
    m_lock->setText(ferro::tr("Lock"));
    m_unlock->setText(ferro::tr("Unlock"));
    m_lock->setAccessibleName(m_lock->text());
    m_unlock->setAccessibleName(m_unlock->text());
}

void ModeSwitch::changeEvent(QEvent* event)
{
    // Rounded ends follow the reading direction; colours follow the theme.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange)
        applyStyle();
    QWidget::changeEvent(event);
}

void ModeSwitch::applyStyle()
{
    const QColor text = palette().color(QPalette::WindowText);
    const QColor onBrand = palette().color(QPalette::HighlightedText);
    m_lock->setIcon(segmentIcon(QStringLiteral("lock"), text, onBrand));
    m_unlock->setIcon(segmentIcon(QStringLiteral("lock-open"), text, onBrand));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QString start = rtl ? QStringLiteral("right") : QStringLiteral("left");
    const QString end = rtl ? QStringLiteral("left") : QStringLiteral("right");
    const QString common = QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); background: palette(base); padding: 6px 16px;"
        " font-weight: 600; }"
        " QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }"
        " QPushButton:focus { border: 2px solid palette(highlight); }");
    m_lock->setStyleSheet(common + QStringLiteral(" QPushButton { border-top-%1-radius: 20px;"
                                                  " border-bottom-%1-radius: 20px; }")
                                       .arg(start));
    m_unlock->setStyleSheet(common + QStringLiteral(" QPushButton { border-top-%1-radius: 20px;"
                                                    " border-bottom-%1-radius: 20px; }")
                                         .arg(end));
}

}  // namespace ferro::ui
