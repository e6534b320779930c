// The .xz block header: flags, optional sizes, the filter chain with its
// properties, padding and CRC-32; and the one header the writer uses.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/xz/Input.h"

#include <cstdint>
#include <optional>

namespace ferro::codecs::xz {

struct BlockHeaderInfo {
    std::size_t headerBytes = 0;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> uncompressedSize;
    std::uint32_t dictionaryBytes = 0;
    bool x86 = false;  // the x86 BCJ filter comes before LZMA2
    std::uint32_t x86StartOffset = 0;
};

// Reads a block header whose first byte (nonzero) is next in input. Accepts
// exactly LZMA2 alone or x86 BCJ followed by LZMA2.
BlockHeaderInfo readBlockHeader(Input& input, std::uint64_t maxDictionaryBytes);

// The writer's 12-byte header: no sizes, one LZMA2 filter with an 8 MiB
// dictionary.
inline constexpr std::size_t kWriterBlockHeaderBytes = 12;
void writeBlockHeader(ByteSink& sink);

}  // namespace ferro::codecs::xz
