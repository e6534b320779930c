// The optimal parsers' cost model: prices in 1/256 bit of literals, literal
// lengths, match lengths and offsets, estimated from symbol statistics that
// the parser gathers from the sequences it chooses. The statistics carry over
// from block to block of a frame, scaled down at each new block so that
// recent content weighs more. btopt prices in whole bits and penalises far
// offsets; btultra and btultra2 interpolate fractional bits.
#pragma once

#include "codecs/zstd/Tables.h"
#include "codecs/zstd/encoder/LengthCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd::detail {

inline constexpr int kPriceBitShift = 8;
inline constexpr std::uint32_t kPriceOneBit = 1u << kPriceBitShift;
inline constexpr int kMaxPrice = 1 << 30;

// A first block at most this long is priced with fixed guesses.
inline constexpr std::size_t kFixedPricesMaxBytes = 8;

// Fractional selects the interpolated weights of btultra and btultra2.
template <bool Fractional>
class OptimalPrices {
public:
    // The block the parser is about to search. The first block seeds the
    // literal statistics from its own bytes and the others from fixed
    // shapes; later blocks scale the gathered statistics down.
    void beginBlock(const std::uint8_t* block, std::size_t size);

    // Records one chosen sequence (literals start at literals).
    void record(std::uint32_t literalLength, const std::uint8_t* literals, std::uint32_t offsetValue,
                std::uint32_t matchLength)
    {
        for (std::uint32_t i = 0; i < literalLength; ++i)
            m_literal[literals[i]] += kLiteralStep;
        m_literalSum += literalLength * kLiteralStep;
        ++m_literalLength[literalLengthCodeOf(literalLength)];
        ++m_literalLengthSum;
        ++m_offset[highBit32(offsetValue)];
        ++m_offsetSum;
        ++m_matchLength[matchLengthCodeOf(matchLength - 3)];
        ++m_matchLengthSum;
    }

    // Recomputes the sums' prices after records.
    void refresh()
    {
        m_literalSumPrice = weight(m_literalSum);
        m_literalLengthSumPrice = weight(m_literalLengthSum);
        m_matchLengthSumPrice = weight(m_matchLengthSum);
        m_offsetSumPrice = weight(m_offsetSum);
    }

    // The literals' own price, without their length.
    std::uint32_t literals(const std::uint8_t* bytes, std::uint32_t count) const
    {
        if (count == 0)
            return 0;
        if (m_fixed)
            return count * 6 * kPriceOneBit;
        std::uint32_t price = m_literalSumPrice * count;
        const std::uint32_t cap = m_literalSumPrice - kPriceOneBit;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t p = weight(m_literal[bytes[i]]);
            price -= p > cap ? cap : p;
        }
        return price;
    }

    std::uint32_t literalLength(std::uint32_t length) const
    {
        if (m_fixed)
            return weight(length);
        // A whole block of literals has no code; price it a bit above the longest.
        if (length == kMaxBlockLiterals)
            return kPriceOneBit + literalLength(kMaxBlockLiterals - 1);
        const std::uint32_t code = literalLengthCodeOf(length);
        return kLiteralsLengthExtraBits[code] * kPriceOneBit + m_literalLengthSumPrice - weight(m_literalLength[code]);
    }

    // The match part of a sequence is offset(offsetValue) + matchLength(length);
    // the parser prices many lengths of one offset, so the two come apart.
    std::uint32_t offset(std::uint32_t offsetValue) const
    {
        const std::uint32_t offsetCode = highBit32(offsetValue);
        if (m_fixed)
            return (16 + offsetCode) * kPriceOneBit;
        std::uint32_t price = offsetCode * kPriceOneBit + m_offsetSumPrice - weight(m_offset[offsetCode]);
        // Whole-bit pricing also favours near offsets, which decode faster.
        if (!Fractional && offsetCode >= 20)
            price += (offsetCode - 19) * 2 * kPriceOneBit;
        return price;
    }

    std::uint32_t matchLength(std::uint32_t length) const
    {
        const std::uint32_t matchBase = length - 3;
        if (m_fixed)
            return weight(matchBase);
        const std::uint32_t lengthCode = matchLengthCodeOf(matchBase);
        // Fewer, longer sequences decode faster: each one costs a fifth of a bit more.
        return kMatchLengthExtraBits[lengthCode] * kPriceOneBit + m_matchLengthSumPrice -
            weight(m_matchLength[lengthCode]) + kPriceOneBit / 5;
    }

    // No block has been searched yet in this frame.
    bool empty() const { return m_literalLengthSum == 0; }

    static std::uint32_t weight(std::uint32_t stat)
    {
        const std::uint32_t v = stat + 1;
        const std::uint32_t bits = highBit32(v);
        if constexpr (Fractional)
            return bits * kPriceOneBit + ((v << kPriceBitShift) >> bits);
        else
            return bits * kPriceOneBit;
    }

private:
    static constexpr std::uint32_t kLiteralStep = 2;  // literal counts adapt faster
    static constexpr std::uint32_t kMaxBlockLiterals = 128 * 1024;

    std::array<std::uint32_t, 256> m_literal{};
    std::array<std::uint32_t, kLiteralsLengthMaxSymbol + 1> m_literalLength{};
    std::array<std::uint32_t, kMatchLengthMaxSymbol + 1> m_matchLength{};
    std::array<std::uint32_t, kOffsetMaxSymbol + 1> m_offset{};
    std::uint32_t m_literalSum = 0;
    std::uint32_t m_literalLengthSum = 0;
    std::uint32_t m_matchLengthSum = 0;
    std::uint32_t m_offsetSum = 0;
    std::uint32_t m_literalSumPrice = 0;
    std::uint32_t m_literalLengthSumPrice = 0;
    std::uint32_t m_matchLengthSumPrice = 0;
    std::uint32_t m_offsetSumPrice = 0;
    // Fixed guesses instead of statistics, for a first block too short to have any.
    bool m_fixed = false;
};

extern template class OptimalPrices<false>;
extern template class OptimalPrices<true>;

}  // namespace ferro::codecs::zstd::detail
