// The codes a sequence's lengths are sent with, the inverse of the baselines
// in Tables.h: a table for the short lengths, the codes' doubling above. The
// sequences writer and the optimal parsers' prices both use them.
#pragma once

#include "codecs/zstd/Tables.h"

#include <array>
#include <bit>
#include <cstdint>

namespace ferro::codecs::zstd {

// The index of the highest set bit of v (v > 0); also an offset value's code.
inline std::uint32_t highBit32(std::uint32_t v)
{
    return static_cast<std::uint32_t>(31 - std::countl_zero(v));
}

namespace length_codes {

inline constexpr std::array<std::uint8_t, 64> kShortLiteralLengthCodes = [] {
    std::array<std::uint8_t, 64> codes{};
    std::uint8_t code = 0;
    for (std::uint32_t v = 0; v < 64; ++v) {
        while (code + 1 < kLiteralsLengthBaseline.size() && kLiteralsLengthBaseline[code + 1] <= v)
            ++code;
        codes[v] = code;
    }
    return codes;
}();

// Indexed by match length - 3.
inline constexpr std::array<std::uint8_t, 128> kShortMatchLengthCodes = [] {
    std::array<std::uint8_t, 128> codes{};
    std::uint8_t code = 0;
    for (std::uint32_t v = 0; v < 128; ++v) {
        while (code + 1 < kMatchLengthBaseline.size() && kMatchLengthBaseline[code + 1] <= v + 3)
            ++code;
        codes[v] = code;
    }
    return codes;
}();

}  // namespace length_codes

inline std::uint32_t literalLengthCodeOf(std::uint32_t literalLength)
{
    return literalLength < 64 ? length_codes::kShortLiteralLengthCodes[literalLength] : highBit32(literalLength) + 19;
}

// matchBase = match length - 3.
inline std::uint32_t matchLengthCodeOf(std::uint32_t matchBase)
{
    return matchBase < 128 ? length_codes::kShortMatchLengthCodes[matchBase] : highBit32(matchBase) + 36;
}

}  // namespace ferro::codecs::zstd
