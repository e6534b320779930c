// The size text of every size the screens show: binary units (1 KB = 1024
// bytes), one decimal below 10 KB and from 1 MB on, whole kilobytes between.
// The decimal point is always "." and the units are never translated.
#pragma once

#include <QString>

#include <cstdint>

namespace ferro::core {

// 0 -> "0.0 KB", 256 -> "0.3 KB", 10240 -> "10 KB", 1048576 -> "1.0 MB".
// Halves round away from zero.
QString formatSize(std::int64_t byteCount);

}  // namespace ferro::core
