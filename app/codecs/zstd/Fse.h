// Finite State Entropy tables (RFC 8878, section 4.1): reading a table
// description (the normalised probabilities) and building the decoding table.
// Shared by the Huffman weights and the three sequence codes.
#pragma once

#include "codecs/ByteSource.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

inline constexpr unsigned kFseMaxSymbols = 256;
inline constexpr unsigned kFseMaxLog = 9;

// A normalised distribution: probabilities of symbols 0..symbolCount-1, where
// -1 stands for "less than 1"; they add up to 1 << accuracyLog.
struct FseDistribution {
    std::int16_t probability[kFseMaxSymbols];
    unsigned symbolCount = 0;
    unsigned accuracyLog = 0;
};

// One decoding state: emit `symbol`, then the next state is
// newStateBase + (next nbBits bits).
struct FseCell {
    std::uint16_t newStateBase;
    std::uint8_t symbol;
    std::uint8_t nbBits;
};

// Reads a table description from the front of `bytes` and returns how many
// bytes it took. Raises ZstdFseException.
std::size_t readFseDistribution(ByteView bytes, unsigned maxSymbol, unsigned maxAccuracyLog, FseDistribution& out);

// Fills the 1 << accuracyLog cells of the decoding table.
void buildFseTable(const FseDistribution& distribution, FseCell* cells);

}  // namespace ferro::codecs::zstd
