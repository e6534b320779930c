// The host's start-up and run, the same on every platform.
#pragma once

#include "HostWindow.h"

namespace ferro::host {

inline constexpr const char* kWindowTitle = "Ferrolock";
inline constexpr Point kWindowOrigin{10, 10};
inline constexpr std::int32_t kWindowWidth = 1280;
inline constexpr std::int32_t kWindowHeight = 720;

// Prepares the process, opens the window on the engine and runs the message
// loop. Returns the process's exit code: 0 after a close, 1 when the window or
// the view controller cannot be created.
int runHost(Platform& platform, engine::Embedding& embedding, const std::vector<PluginEntry>& plugins);

// The native plug-ins in the order they are registered.
std::vector<PluginEntry> hostPlugins();

}  // namespace ferro::host
