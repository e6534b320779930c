// The language menu of the header.
#include "ui/LanguageMenu.h"

#include "services/Localization.h"
#include "ui/Icons.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace ferro::ui {

// Offers the interface languages in a popup menu and keeps its check marks and row height up to
// date. Triggering an entry asks the service to switch; the service's changed signal then runs
// markCurrent, which sets the check marks from the published code. Before the menu shows,
// fitToScreen derives a row height from the screen and hands it to styleHeaderMenu, which reaches
// that height through item padding. The signal does not renew the label, so retranslate needs its
// own call after a switch.
void styleHeaderMenu(QMenu* menu, int entryHeight)
{
    // Padding that makes one line of the menu's font exactly one entry high.
    const int line = QFontMetrics(menu->font()).height();
    // An odd pixel goes below the text: a 19 pixel line in a 48 pixel entry gets 14 above and 15
    // below. A line taller than the entry gets no padding.
    const int vertical = std::max(0, (entryHeight - line) / 2);
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: %1px 24px %2px 32px; }")
                            .arg(vertical)
                            .arg(std::max(0, entryHeight - line - vertical)));
}

LanguageMenu::LanguageMenu(QWidget* parent)
    : QToolButton(parent), m_menu(new QMenu(this)), m_group(new QActionGroup(this))
{
    setObjectName(QStringLiteral("languageButton"));
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setIcon(ui::icon(QStringLiteral("language"), palette().color(QPalette::WindowText), 22));
    setIconSize(QSize(22, 22));
    setFocusPolicy(Qt::StrongFocus);

    m_menu->setObjectName(QStringLiteral("languageMenu"));
    m_group->setExclusive(true);
    for (const SupportedLanguage& language : SUPPORTED_LANGUAGES) {
        // The languages' own names are never translated.
        QAction* entry = m_menu->addAction(QString::fromUtf8(language.nativeName));
        entry->setCheckable(true);
        entry->setData(QString::fromLatin1(language.code));
        m_group->addAction(entry);
        const QString code = QString::fromLatin1(language.code);
        connect(entry, &QAction::triggered, this, [code] { ferro::setLanguage(code); });
    }
    styleHeaderMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &LanguageMenu::fitToScreen);
    setMenu(m_menu);

    connect(&currentLanguage(), &CurrentLanguage::changed, this, &LanguageMenu::markCurrent);
    // The signal reports later changes, so the language already in force is marked here.
    markCurrent();
    retranslate();
}

void LanguageMenu::retranslate()
{
    const QString label = ferro::tr("Language");
    setToolTip(label);
    setAccessibleName(label);
    setText(label);
}

void LanguageMenu::fitToScreen()
{
    // Qt wraps a menu taller than the screen into columns, which on a laptop
    // left the last language alone in a second one.
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const int count = static_cast<int>(m_menu->actions().size());
    if (!shownOn || count == 0)
        return;
    const int frame = 2 *
            (m_menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, m_menu) +
             m_menu->style()->pixelMetric(QStyle::PM_MenuVMargin, nullptr, m_menu)) +
        8;
    const int line = QFontMetrics(m_menu->font()).height();
    const int fits = (shownOn->availableGeometry().height() - frame) / count;
    // With 17 entries, 700 pixels available and a frame of 12, 688 / 17 gives 40 pixel entries.
    // The lower bound keeps 4 pixels around the text even when the menu then exceeds the screen.
    const int entry = std::clamp(fits, line + 4, kMenuEntryHeight);
    if (entry != m_entryHeight) {
        m_entryHeight = entry;
        styleHeaderMenu(m_menu, entry);
    }
}

void LanguageMenu::markCurrent()
{
    const QString current = currentLanguage().code();
    // setChecked does not emit triggered, so marking an entry cannot ask for another switch.
    for (QAction* entry : m_group->actions())
        entry->setChecked(entry->data().toString() == current);
}

}  // namespace ferro::ui
