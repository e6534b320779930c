// The process's command-line arguments as UTF-8 texts for the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::host {

// At most this many UTF-16 units of one argument are converted.
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// UTF-16 to UTF-8 of the first kMaxArgumentUnits units; invalid UTF-16 (an
// unpaired surrogate) gives an empty text rather than a lossy one, except
// U+DC80 to U+DCFF standing for bytes that are not UTF-8 (a Linux file name
// from another locale, see ferro/engine/ArgumentText.h): those become the
// bytes again when they cannot be read as UTF-8 beside their neighbours.
std::string utf16ToUtf8(std::u16string_view text);

// Drops the program path and converts the rest; no split gives no arguments.
std::vector<std::string> entryPointArguments(const std::optional<std::vector<std::u16string>>& commandLine);

}  // namespace ferro::host
