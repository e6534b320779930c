// Opens web addresses in the default browser, for the application over the
// engine's messaging (channel "ferro/url_opener").
#pragma once

#include "ferro/engine/Embedding.h"

inline constexpr const char* kUrlOpenerPluginName = "url_opener";
inline constexpr const char* kUrlOpenerChannel = "ferro/url_opener";

extern "C" FERRO_PLUGIN_EXPORT void ferro_url_opener_register(ferro::engine::PluginRegistrar* registrar);
