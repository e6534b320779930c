// Suggested names of the files a lock or an unlock produces.
#pragma once

#include "core/ValueTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro::core {

// One file: its name + ".age". Several: outputName trimmed of Unicode white
// space, with \ / : * ? " < > | and control characters replaced by "_",
// "locked-files" when nothing is left, + ".zip.age".
std::string lockedFileName(const std::vector<ChosenFile>& files, std::string_view outputName);

// The locked file's name without a final ".age" (any case) when something is
// left, otherwise with ".unlocked" appended. An empty name (no file chosen)
// stands for "file".
std::string unlockedFileName(std::string_view lockedName);

}  // namespace ferro::core
