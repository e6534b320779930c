// Secure per-user storage of text values by key, for the application over the
// engine's messaging (channel "ferro/secure_storage").
#pragma once

#include "ferro/engine/Embedding.h"

inline constexpr const char* kSecureStoragePluginName = "secure_storage";
inline constexpr const char* kSecureStorageChannel = "ferro/secure_storage";

extern "C" FERRO_PLUGIN_EXPORT void ferro_secure_storage_register(ferro::engine::PluginRegistrar* registrar);
