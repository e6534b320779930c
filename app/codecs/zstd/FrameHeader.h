// The zstd frame header (RFC 8878, section 3.1.1.1): descriptor, window
// descriptor, dictionary ID and content size; the decoder's parser with its
// limits, and the encoder's writer.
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

// Writes the magic and the header of a frame without a dictionary into out
// (kMaxFrameHeaderBytes) and returns its size. A single-segment frame has no
// window descriptor (its window is the content); otherwise the window is
// 2^windowLog bytes.
std::size_t writeFrameHeader(std::uint8_t* out, std::uint64_t contentSize, bool singleSegment, unsigned windowLog,
                             bool checksum);

}  // namespace ferro::codecs::zstd
