// The bundled SVG icons and fonts, read through the engine's asset loader.
//
// Icons are drawn with stroke="currentColor"; icon() substitutes the colour
// before rendering, so one file serves every theme and state.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ferro::engine {
class AssetLoader;
}

namespace ferro::ui {

// Where icons and fonts come from; AppRoot sets it from the AppHost.
void setAssetLoader(engine::AssetLoader* assets);

// name without folder and extension, e.g. "lock", "lock-open", "eye-off".
// An unknown name gives a null icon.
QIcon icon(const QString& name, const QColor& color, int logicalSize = 20);

// Registers the Public Sans files with the font database (once) and returns
// the family name, empty when none could be loaded.
QString loadAppFonts();

}  // namespace ferro::ui
