// Reads the application's assets from data/app_assets/ (keys such as
// "assets/l10n/de.json" are relative to that folder).
// Each asset's text is kept after its first read, so a language loaded before
// is not read again.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ferro::engine {

class AssetLoader {
public:
    virtual ~AssetLoader() = default;
    // key is relative to the assets folder, e.g. "assets/l10n/de.json".
    // Returns nothing when the asset does not exist or cannot be read.
    virtual std::optional<QByteArray> load(const QString& key) = 0;
    // The absolute path of an asset (fonts and icons are opened by path).
    virtual QString path(const QString& key) const = 0;
};

}  // namespace ferro::engine
