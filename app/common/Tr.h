// The translation hook shared by every layer.
//
// The Qt-free layers (age, zip, codecs, the lock job) raise user-facing texts
// through ferro::tr. Until the application installs its translating
// implementation, tr only fills named placeholders ("{name}") and translates
// nothing, so the command line and the tests see the English source texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferro {

// Placeholder values in the order they are applied.
using TrValues = std::vector<std::pair<std::string, std::string>>;

// The active implementation. It may be called from background jobs (an error
// raised inside a worker is translated there), so implementations must be
// safe to call from any thread.
using TrFunction = std::string (*)(std::string_view text, const TrValues& values);

std::string tr(std::string_view text, const TrValues& values = {});

// Replaces the active implementation; nullptr restores the placeholder-only one.
void setTrImplementation(TrFunction implementation);

// Replaces every "{name}" with its value, in the order of values. A placeholder
// without a value stays as written, braces included.
std::string fillPlaceholders(std::string text, const TrValues& values);

}  // namespace ferro
