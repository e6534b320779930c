// The .xz index: one record (unpadded size, uncompressed size) per block,
// padding and CRC-32. The reader compares it with the blocks just decoded.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/xz/Input.h"

#include <cstdint>
#include <vector>

namespace ferro::codecs::xz {

struct BlockRecord {
    std::uint64_t unpaddedSize = 0;  // header + compressed data + check
    std::uint64_t uncompressedSize = 0;
};

// Reads the index whose indicator byte (0) is next in input and returns its
// size in bytes, CRC-32 included.
std::uint64_t readIndex(Input& input, const std::vector<BlockRecord>& blocks);

// Writes an index of the given records; returns its size in bytes.
std::uint64_t writeIndex(ByteSink& sink, const std::vector<BlockRecord>& records);

}  // namespace ferro::codecs::xz
