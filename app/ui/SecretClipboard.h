// A password on the clipboard, as password managers put it there: marked so
// that clipboard histories skip it, and taken off again after a while unless
// something else was copied meanwhile.
#pragma once

#include <QString>

#include <chrono>

namespace ferro::ui {

inline constexpr std::chrono::milliseconds kSecretClipboardTime{30000};

// Puts secret on the clipboard and clears it after keepFor if it is still
// there. Marked secret for KDE's clipboard history (x-kde-passwordManagerHint)
// and for Windows' clipboard history, cloud clipboard and clipboard monitors.
void copySecret(const QString& secret, std::chrono::milliseconds keepFor = kSecretClipboardTime);

}  // namespace ferro::ui
