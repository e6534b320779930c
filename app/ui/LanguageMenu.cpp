// The language menu of the header.
#include "ui/LanguageMenu.h"

#include "services/Localization.h"
#include "ui/Icons.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QMenu>

namespace ferro::ui {

void styleHeaderMenu(QMenu* menu)
{
    // Padding that makes one line of the menu's font exactly one entry high.
    const int line = QFontMetrics(menu->font()).height();
    const int vertical = std::max(0, (kMenuEntryHeight - line) / 2);
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: %1px 24px %2px 32px; }")
                            .arg(vertical)
                            .arg(kMenuEntryHeight - line - vertical));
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
    setMenu(m_menu);

    connect(&currentLanguage(), &CurrentLanguage::changed, this, &LanguageMenu::markCurrent);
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

void LanguageMenu::markCurrent()
{
    const QString current = currentLanguage().code();
    for (QAction* entry : m_group->actions())
        entry->setChecked(entry->data().toString() == current);
}

}  // namespace ferro::ui
