// The zstd frame header (RFC 8878, section 3.1.1.1): descriptor, window
// descriptor, dictionary ID and content size, with this decoder's limits.
#pragma once

#include "codecs/ByteSource.h"

#include <cstdint>
#include <optional>

namespace ferro::codecs::zstd {

struct FrameHeader {
    std::size_t headerBytes = 0;  // without the 4-byte magic
    std::uint64_t windowSize = 0;
    std::optional<std::uint64_t> contentSize;
    std::uint32_t dictionaryId = 0;
    bool hasChecksum = false;
};

// Parses the header from `bytes` (the magic and up to 14 bytes after it).
// Raises ZstdFrameException, and OutputLimitException for a window above
// windowLimit.
FrameHeader parseFrameHeader(ByteView bytes, std::uint64_t windowLimit);

}  // namespace ferro::codecs::zstd
