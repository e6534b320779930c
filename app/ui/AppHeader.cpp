// The header bar and its wide/narrow layouts.
#include "ui/AppHeader.h"

#include "services/Localization.h"
#include "services/UpdateCheck.h"
#include "ui/Icons.h"
#include "ui/LanguageMenu.h"
#include "ui/Theme.h"
#include "ui/UpdateButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferro::ui {

namespace {

// A one-line label that gives way to its neighbours and ends in "…".
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // With a minimum width of zero the layout may shrink the label below its text width; the
    // height still comes from QLabel, so the line is not cut off vertically.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Elides again on each paint from the full text(), so the label's text stays whole and the cut
    // follows the current width. QLabel's own painting is replaced, not extended: only plain text
    // on a single line is drawn.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        // Turns the leading edge into a real side: left in a left-to-right layout, right in a
        // right-to-left one.
        const Qt::Alignment visual = QStyle::visualAlignment(layoutDirection(), alignment());
        painter.drawText(contentsRect(), int(visual) | Qt::TextSingleLine, shown);
    }
};

constexpr int kBadgeSide = 36;

QPixmap badgePixmap()
{
    constexpr int kSide = kBadgeSide;
    QPixmap square(kSide, kSide);
    // A new pixmap has undefined content; without this fill the corners outside the rounded square
    // could show garbage.
    square.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is returned; a pixmap must not be
        // copied while it is being painted on.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The light theme's brand colour in both themes: white stays legible on it.
        painter.setBrush(QColor(0x23, 0x4E, 0xA6));
        painter.drawRoundedRect(QRectF(0, 0, kSide, kSide), 9, 9);
        // The offset centres the icon: 8 + 20 + 8 gives the side of 36.
        painter.drawPixmap(8, 8, icon(QStringLiteral("lock"), Qt::white, 20).pixmap(20, 20));
    }
    return square;
}

// Menu buttons of the bar show no drop-down arrow.
const QString kNoMenuArrow = QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }");

}  // namespace

// Builds the wide and the narrow layout together, so a resize only switches visibility. Each
// action gets a bar button and a menu entry at its own index in m_actions; applyColours() and
// retranslate() rely on the three lists staying parallel.
AppHeader::AppHeader(std::vector<HeaderAction> actions, engine::Messenger& messenger, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("appHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(6);

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("badge"));
    m_badge->setFixedSize(kBadgeSide, kBadgeSide);
    row->addWidget(m_badge);
    row->addSpacing(6);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    // The product name and the maker line are names: never translated.
    m_title = new ElidedLabel(QStringLiteral("Ferrolock"), this);
    m_title->setObjectName(QStringLiteral("productName"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    // Relative to the inherited font, so the title follows the base size: 10 pt becomes 11.5 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_title->setFont(bold);
    m_title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_maker = new QLabel(QStringLiteral("by orvane"), this);
    m_maker->setObjectName(QStringLiteral("makerLine"));
    m_maker->setTextFormat(Qt::PlainText);
    QFont small = m_maker->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_maker->setFont(small);
    m_maker->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    titles->addWidget(m_title);
    titles->addWidget(m_maker);
    row->addLayout(titles);
    // Takes up the spare width, which pushes what follows to the trailing end of the bar.
    row->addStretch(1);

    // The first build of the header starts the once-per-run check; later
    // builds get the same pending result.
    m_update = new UpdateButton(services::checkForUpdate(), messenger, this);
    row->addWidget(m_update);

    // When the menu is disabled m_language stays null, so each later use has to test it.
    if (languageMenuEnabled()) {
        m_language = new LanguageMenu(this);
        m_language->setStyleSheet(kNoMenuArrow);
        row->addWidget(m_language);
    }

    for (const HeaderAction& action : m_actions) {
        QWidget* button = nullptr;
        // The icon name decides the widget type, and applyColours() and retranslate() later tell
        // the two kinds apart by that type.
        if (!action.iconName.isEmpty()) {
            auto* tool = new QToolButton(this);
            tool->setAutoRaise(true);
            tool->setIconSize(QSize(22, 22));
            // The handler holds its own copy of the function, so it does not depend on a reference
            // into m_actions.
            connect(tool, &QToolButton::clicked, this, [fn = action.action] { fn(); });
            button = tool;
        } else {
            auto* text = new QPushButton(this);
            text->setFlat(true);
            connect(text, &QPushButton::clicked, this, [fn = action.action] { fn(); });
            button = text;
        }
        button->setObjectName(action.objectName);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setCursor(Qt::PointingHandCursor);
        m_barButtons.push_back(button);
        row->addWidget(button);
    }

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setStyleSheet(kNoMenuArrow);
    m_more->setIconSize(QSize(22, 22));
    m_more->setFocusPolicy(Qt::StrongFocus);
    // setMenu() does not take ownership, so the menu is given the button as its parent and is
    // destroyed with it.
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    for (const HeaderAction& action : m_actions) {
        // Created without text; retranslate() fills it in.
        QAction* entry = m_moreMenu->addAction(QString());
        entry->setObjectName(action.objectName + QStringLiteral("Entry"));
        connect(entry, &QAction::triggered, this, [fn = action.action] { fn(); });
        m_menuEntries.push_back(entry);
    }
    styleHeaderMenu(m_moreMenu);
    m_more->setMenu(m_moreMenu);
    row->addWidget(m_more);
    row->addSpacing(8);

    // These calls use the widgets and lists built above, so they must come last. The wide layout
    // is only a starting state: resizeEvent() picks the right one from the real width.
    applyColours();
    retranslate();
    setWide(true);
}

void AppHeader::applyColours()
{
    m_badge->setPixmap(badgePixmap());
    QPalette muted = m_maker->palette();
    muted.setColor(QPalette::WindowText, mutedTextColor());
    // Set on the label and not on the bar, so this does not send the bar another PaletteChange and
    // run applyColours() again.
    m_maker->setPalette(muted);
    const QColor iconColour = palette().color(QPalette::WindowText);
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        // Text buttons fail the cast and are skipped, as they carry no icon.
        if (auto* tool = qobject_cast<QToolButton*>(m_barButtons[i]))
            tool->setIcon(ui::icon(m_actions[i].iconName, iconColour, 22));
    }
    m_more->setIcon(ui::icon(QStringLiteral("dots-vertical"), iconColour, 22));
    if (m_language)
        m_language->setIcon(ui::icon(QStringLiteral("language"), iconColour, 22));
}

void AppHeader::changeEvent(QEvent* event)
{
    // A theme switch replaces the palette: redraw the icons in its colours.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}

// Looks up every text again from the English source strings kept in m_actions, so it can run any
// number of times, whatever language was shown before.
void AppHeader::retranslate()
{
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const HeaderAction& action = m_actions[i];
        const QString label = ferro::tr(action.label);
        if (auto* tool = qobject_cast<QToolButton*>(m_barButtons[i]))
            tool->setToolTip(label);
        else if (auto* text = qobject_cast<QPushButton*>(m_barButtons[i]))
            text->setText(label);
        // An icon button shows no text, so this name is what a screen reader announces.
        m_barButtons[i]->setAccessibleName(label);
        // "Sample" reads "Load sample" in the menu, while "Start over" has no menuLabel and keeps
        // its label.
        m_menuEntries[i]->setText(action.menuLabel ? ferro::tr(action.menuLabel) : label);
    }
    const QString more = ferro::tr("More");
    m_more->setToolTip(more);
    m_more->setAccessibleName(more);
    m_update->retranslate();
    if (m_language)
        m_language->retranslate();
}

void AppHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The limit itself counts as wide: 980 shows the buttons, 979 the "More" menu.
    setWide(event->size().width() >= kWideHeaderMinWidth);
}

void AppHeader::setWide(bool wide)
{
    m_wide = wide;
    // Buttons and "More" are switched in opposite directions, so each action stays reachable in
    // exactly one place. The menu entries need no switching, since they are reached through
    // m_more.
    for (QWidget* button : m_barButtons)
        button->setVisible(wide);
    m_more->setVisible(!wide);
}

}  // namespace ferro::ui
