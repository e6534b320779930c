// The system's open and save dialogs behind core::FileAccess.
//
// The dialogs are opened window-modal and awaited (no nested event loop);
// the screens install them on first use unless a test installed a substitute.
#pragma once

#include "core/FileAccess.h"

namespace ferro::ui {

class SystemFileDialogs : public core::FileAccess {
public:
    QCoro::Task<core::PickedFiles> openFiles(bool several) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(const QString& suggestedName, const QString& folder) override;
    QCoro::Task<std::optional<QString>> chooseFolder(const QString& folder) override;
};

// Installs SystemFileDialogs unless some FileAccess is installed already.
void ensureFileAccess();

}  // namespace ferro::ui
