// The LZMA range decoder: 11-bit adaptive probabilities, normalisation before
// each bit, bit trees, reverse bit trees and direct bits. kCareful selects the
// path used near the end of the input, which checks every byte it reads; the
// fast path relies on the caller's promise that enough bytes remain.
#pragma once

#include "codecs/CodecErrors.h"

#include <cstdint>

#if defined(__GNUC__)
#define FERRO_XZ_INLINE inline __attribute__((always_inline))
#else
#define FERRO_XZ_INLINE inline
#endif

namespace ferro::codecs::xz {

using Prob = std::uint16_t;

inline constexpr unsigned kProbBits = 11;
inline constexpr Prob kProbInit = 1u << (kProbBits - 1);
inline constexpr unsigned kMoveBits = 5;
inline constexpr std::uint32_t kTopValue = 1u << 24;

// The most input one LZMA symbol can consume: one byte per decoded bit at
// worst, and the longest symbol (a match with a distance from the last slot)
// decodes 48 bits.
inline constexpr std::ptrdiff_t kMaxSymbolInput = 48;

[[noreturn]] inline void lzmaTruncated()
{
    throw ArchiveFormatException("LZMA data is truncated or corrupt");
}

template <bool kCareful>
struct RangeDecoder {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* in;
    const std::uint8_t* end;

    FERRO_XZ_INLINE void normalize()
    {
        if (range < kTopValue) {
            if constexpr (kCareful) {
                if (in == end)
                    lzmaTruncated();
            }
            range <<= 8;
            code = (code << 8) | *in++;
        }
    }

    FERRO_XZ_INLINE unsigned bit(Prob& p)
    {
        normalize();
        const std::uint32_t bound = (range >> kProbBits) * p;
        if (code < bound) {
            range = bound;
            p = static_cast<Prob>(p + (((1u << kProbBits) - p) >> kMoveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        p = static_cast<Prob>(p - (p >> kMoveBits));
        return 1;
    }

    // The same decision without a branch on the decoded bit, for the literal
    // coder whose bits a branch predictor cannot guess.
    FERRO_XZ_INLINE unsigned bitNoBranch(Prob& p)
    {
        normalize();
        const std::uint32_t prob = p;
        const std::uint32_t bound = (range >> kProbBits) * prob;
        const std::uint32_t one = code >= bound ? 1u : 0u;
        const std::uint32_t mask = 0u - one;  // all ones for a 1 bit
        range = (bound & ~mask) | ((range - bound) & mask);
        code -= bound & mask;
        p = static_cast<Prob>(prob + ((((1u << kProbBits) - prob) >> kMoveBits) & ~mask) -
                              ((prob >> kMoveBits) & mask));
        return one;
    }

    // A bits-wide symbol, most significant bit first; probs[1 .. 2^bits).
    FERRO_XZ_INLINE unsigned tree(Prob* probs, unsigned bits)
    {
        unsigned symbol = 1;
        for (unsigned i = 0; i < bits; ++i)
            symbol = (symbol << 1) | bit(probs[symbol]);
        return symbol - (1u << bits);
    }

    // A bits-wide symbol, least significant bit first; probs[1 .. 2^bits).
    FERRO_XZ_INLINE unsigned reverseTree(Prob* probs, unsigned bits)
    {
        unsigned node = 1;
        unsigned symbol = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned b = bit(probs[node]);
            node = (node << 1) | b;
            symbol |= b << i;
        }
        return symbol;
    }

    // Appends count bits of fixed probability one half to value.
    FERRO_XZ_INLINE std::uint32_t direct(std::uint32_t value, unsigned count)
    {
        do {
            normalize();
            range >>= 1;
            code -= range;
            // All ones when code was below range (the bit is 0).
            const std::uint32_t below = 0u - (code >> 31);
            code += range & below;
            value = (value << 1) + (below + 1);
        } while (--count);
        return value;
    }
};

}  // namespace ferro::codecs::xz
