// One run of LZMA data of a known decoded size, from an Input into a sink: an
// LZMA2 chunk, or the whole payload of a ZIP LZMA entry.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/xz/History.h"
#include "codecs/xz/Input.h"
#include "codecs/xz/LzmaDecoder.h"

#include <cstdint>

namespace ferro::codecs::xz {

// Sizes up to this are decoded in one pass into the history and written with
// one sink write; larger ones stream in kPieceBytes steps.
inline constexpr std::uint64_t kOnePassBytes = 2097152;

// Decodes unpackedSize bytes, reading at most packedLimit bytes of input,
// starting the range decoder on the first 5. The decoded bytes go to sink.
// Returns the number of input bytes consumed and whether the end marker
// stopped decoding early.
struct LzmaChunkResult {
    std::uint64_t consumed = 0;
    bool endMarker = false;
};
LzmaChunkResult decodeLzmaChunk(LzmaDecoder& lzma, History& history, Input& input, std::uint64_t unpackedSize,
                                std::uint64_t packedLimit, ByteSink& sink);

}  // namespace ferro::codecs::xz
