// The optimal parsers' statistics at the start of a block: seeded for the
// frame's first block, scaled down for every later one.
#include "codecs/zstd/encoder/OptimalPrices.h"

#include <numeric>

namespace ferro::codecs::zstd::detail {

namespace {

// Starting shapes: short literal runs and small offset codes (repeat
// offsets and near matches) are the common case.
constexpr std::array<std::uint32_t, kLiteralsLengthMaxSymbol + 1> kStartLiteralLengths = {
    4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<std::uint32_t, kOffsetMaxSymbol + 1> kStartOffsets = {
    6, 2, 1, 1, 2, 3, 4, 4, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

template <std::size_t N>
std::uint32_t sumOf(const std::array<std::uint32_t, N>& table)
{
    return std::accumulate(table.begin(), table.end(), 0u);
}

// Divides every count by 2^shift, keeping at least 1 (keepAll) or at least
// 1 for the counts that were not 0; returns the new sum.
template <std::size_t N>
std::uint32_t divideCounts(std::array<std::uint32_t, N>& table, std::uint32_t shift, bool keepAll)
{
    std::uint32_t sum = 0;
    for (std::uint32_t& count : table) {
        count = (keepAll || count > 0 ? 1 : 0) + (count >> shift);
        sum += count;
    }
    return sum;
}

// Scales the counts down so that they sum to about 2^log at most.
template <std::size_t N>
std::uint32_t scaleCounts(std::array<std::uint32_t, N>& table, std::uint32_t log)
{
    const std::uint32_t sum = sumOf(table);
    const std::uint32_t factor = sum >> log;
    if (factor <= 1)
        return sum;
    return divideCounts(table, highBit32(factor), true);
}

}  // namespace

template <bool Fractional>
void OptimalPrices<Fractional>::beginBlock(const std::uint8_t* block, std::size_t size)
{
    m_fixed = false;
    if (empty()) {
        m_fixed = size <= kFixedPricesMaxBytes;
        m_literal.fill(0);
        for (std::size_t i = 0; i < size; ++i)
            ++m_literal[block[i]];
        m_literalSum = divideCounts(m_literal, 8, false);
        m_literalLength = kStartLiteralLengths;
        m_literalLengthSum = sumOf(m_literalLength);
        m_matchLength.fill(1);
        m_matchLengthSum = kMatchLengthMaxSymbol + 1;
        m_offset = kStartOffsets;
        m_offsetSum = sumOf(m_offset);
    } else {
        m_literalSum = scaleCounts(m_literal, 12);
        m_literalLengthSum = scaleCounts(m_literalLength, 11);
        m_matchLengthSum = scaleCounts(m_matchLength, 11);
        m_offsetSum = scaleCounts(m_offset, 11);
    }
    refresh();
}

template class OptimalPrices<false>;
template class OptimalPrices<true>;

}  // namespace ferro::codecs::zstd::detail
