// The host's start-up and run, the same on every platform.
#pragma once

#include "HostWindow.h"

#include <optional>
#include <string>
#include <vector>

namespace ferro::host {

inline constexpr const char* kWindowTitle = "Ferrolock";
inline constexpr Point kWindowOrigin{10, 10};
inline constexpr std::int32_t kWindowWidth = 1280;
inline constexpr std::int32_t kWindowHeight = 720;
inline constexpr const char* kVersion = "1.0.4";

// What `ferro_lock --help` prints.
inline constexpr const char* kUsage = R"(Usage:
  ferro_lock [FILE...]
  ferro_lock --help
  ferro_lock --version

Opens the Ferrolock window, which locks files with a password into age files
and unlocks them again. One age file (named *.age or starting like one) opens
Unlock with that file chosen; other files, or several, open Lock with them
chosen. When the window is already open, the files go to it instead.

Options:
  --help, -h     Show this help.
  --version      Show the version.
)";

// Prepares the process, opens the window on the engine and runs the message
// loop. Returns the process's exit code: 0 after a close, 1 when the window or
// the view controller cannot be created. --help and --version print their
// text to standard output and return 0 without a window.
int runHost(Platform& platform, engine::Embedding& embedding, const std::vector<PluginEntry>& plugins);

// The text --help or --version asks for; none when the arguments are files
// to open. Any other argument goes to the application, which reports a file
// it cannot open by its name.
std::optional<std::string> requestedText(const std::vector<std::string>& arguments);

// The native plug-ins in the order they are registered.
std::vector<PluginEntry> hostPlugins();

}  // namespace ferro::host
