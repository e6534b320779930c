// Light and dark themes, chosen by the system's light/dark setting, with the
// status colours the screens use for strength levels and notices.
#pragma once

#include <QColor>

class QApplication;
class QWidget;

namespace ferro::ui {

enum class Brightness { light, dark };

// Status colours of a theme: good (strong passwords), bad (errors),
// caution (other notices, a fair password).
struct StatusColors {
    QColor good;
    QColor bad;
    QColor caution;

    static StatusColors light();
    static StatusColors dark();
    // The set of the theme in use; the light set before any theme is applied.
    static StatusColors current();
};

// The brand colour and the muted text colour of the theme in use.
QColor brandColor();
QColor mutedTextColor();
// Text fields: their border reaches 3:1 against the card in both themes, so
// a field can be found at a glance; the dark field sits a shade below the card.
QColor fieldBorderColor();
QColor fieldBackgroundColor();
// The attention orange of the update offer.
inline QColor updateOrange()
{
    return QColor(0xFF, 0x98, 0x00);
}

// The operating system's light/dark preference (Windows: AppsUseLightTheme;
// elsewhere GTK_THEME's ":dark" variant, else the platform palette).
Brightness systemBrightness();

// Applies palette, style and status colours for brightness to the application.
void applyTheme(Brightness brightness);
Brightness currentBrightness();

// The family name under which the bundled Public Sans is registered, once
// the fonts are loaded (see Icons.h); empty before.
QString appFontFamily();

}  // namespace ferro::ui
