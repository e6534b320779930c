// Pieces every zstd match finder uses in its inner loop: unaligned loads, the
// multiplicative hash over a position's first bytes, match-length counting,
// and the output of one sequence with the format's repeat-offset update.
// Everything here is inline so the finders' loops stay free of calls.
#pragma once

#include "codecs/zstd/encoder/MatchFinder.h"
#include "common/Endian.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <memory>
#include <vector>

namespace ferro::codecs::zstd::detail {

// Hashing reads 8 bytes, so a position is hashed only when 8 bytes remain.
inline constexpr std::size_t kHashReadBytes = 8;

inline std::uint32_t load32(const std::uint8_t* p)
{
    return loadLe32(p);
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    return loadLe64(p);
}

// The hash of the first m bytes (4 <= m <= 8): the little-endian 64-bit value
// times a prime shifted so that only those m bytes count, top hashLog bits.
template <int M>
inline constexpr std::uint64_t kHashPrime = M == 4 ? 0x9E3779B1ull
    : M == 5                                       ? 0xCF1BBCDCBBull
    : M == 6                                       ? 0xCF1BBCDCBF9Bull
    : M == 7                                       ? 0xCF1BBCDCBFA563ull
                                                   : 0xCF1BBCDCB7A56463ull;

template <int M>
inline std::size_t hashAt(const std::uint8_t* p, int hashLog)
{
    static_assert(M >= 4 && M <= 8);
    constexpr std::uint64_t multiplier = kHashPrime<M> << (64 - 8 * M);
    return static_cast<std::size_t>((load64(p) * multiplier) >> (64 - hashLog));
}

// How many bytes from ip on equal those from match, stopping at end
// (match < ip, so match's reads stay inside too).
inline std::size_t countMatch(const std::uint8_t* ip, const std::uint8_t* match, const std::uint8_t* end)
{
    const std::uint8_t* const start = ip;
    if (end - ip >= 8) {
        const std::uint64_t diff = load64(ip) ^ load64(match);
        if (diff != 0)
            return static_cast<std::size_t>(std::countr_zero(diff) >> 3);
        ip += 8;
        match += 8;
        // Past the first word a match may be long (runs, repeated records):
        // four words per test, the word loop below then finds the mismatch.
        while (end - ip >= 32) {
            const std::uint64_t any = (load64(ip) ^ load64(match)) | (load64(ip + 8) ^ load64(match + 8)) |
                (load64(ip + 16) ^ load64(match + 16)) | (load64(ip + 24) ^ load64(match + 24));
            if (any != 0)
                break;
            ip += 32;
            match += 32;
        }
    }
    while (end - ip >= 8) {
        const std::uint64_t diff = load64(ip) ^ load64(match);
        if (diff != 0)
            return static_cast<std::size_t>(ip - start) + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
        ip += 8;
        match += 8;
    }
    while (ip < end && *ip == *match) {
        ++ip;
        ++match;
    }
    return static_cast<std::size_t>(ip - start);
}

// The decoder's repeat-offset update for one sequence (RFC 8878 3.1.2.5).
inline void updateRepeatOffsets(RepeatOffsets& reps, std::uint32_t offsetValue, bool noLiterals)
{
    if (offsetValue > 3) {
        reps[2] = reps[1];
        reps[1] = reps[0];
        reps[0] = offsetValue - 3;
        return;
    }
    const std::uint32_t index = offsetValue - 1 + (noLiterals ? 1 : 0);
    if (index == 0)
        return;
    const std::uint32_t offset = index == 3 ? reps[0] - 1 : reps[index];
    if (index != 1)
        reps[2] = reps[1];
    reps[1] = reps[0];
    reps[0] = offset;
}

// Where a finder's search of a block begins, with its working copies of the
// two most recent offsets; 0 marks one that reaches below the lowest
// position and must not be tried. The format's repeat offsets themselves
// stay as the decoder keeps them.
struct SearchStart {
    const std::uint8_t* ip;
    std::uint32_t rep1;
    std::uint32_t rep2;
};

inline SearchStart searchStart(const BlockWindow& window, const RepeatOffsets& reps, std::uint32_t lowest)
{
    // At the very first position there is nothing behind to match.
    const std::uint32_t first = window.blockStart + (window.blockStart == lowest ? 1 : 0);
    const std::uint32_t maxOffset = first - lowest;
    return {window.base + first, reps[0] > maxOffset ? 0 : reps[0], reps[1] > maxOffset ? 0 : reps[1]};
}

// Collects one block's sequences and literals into the store. Short literal
// runs are copied 16 bytes at a time without a call, into room kept 16 bytes
// ahead of the literals; finish() trims it. The room grows with the literals
// rather than with the block, so a block of long matches clears no memory.
class BlockOutput {
public:
    BlockOutput(SequenceStore& store, RepeatOffsets& reps, const std::uint8_t* blockEnd)
        : m_store(store), m_literals(store.literals), m_reps(reps), m_blockEnd(blockEnd), m_used(store.literals.size())
    {
    }

    // One sequence whose literalLength literals start at literals.
    void sequence(const std::uint8_t* literals, std::size_t literalLength, std::size_t matchLength,
                  std::uint32_t offsetValue)
    {
        copyLiterals(literals, literalLength);
        m_store.sequences.push_back(
            Sequence{static_cast<std::uint32_t>(literalLength), static_cast<std::uint32_t>(matchLength), offsetValue});
        updateRepeatOffsets(m_reps, offsetValue, literalLength == 0);
    }

    // The literals after the last match; ends the block.
    void finish(const std::uint8_t* from)
    {
        const std::size_t count = static_cast<std::size_t>(m_blockEnd - from);
        m_literals.resize(m_used + count);
        std::memcpy(m_literals.data() + m_used, from, count);
    }

private:
    static constexpr std::size_t kCopySlack = 16;

    void copyLiterals(const std::uint8_t* from, std::size_t count)
    {
        const std::size_t needed = m_used + count + kCopySlack;
        if (needed > m_literals.size())
            grow(needed);
        std::uint8_t* to = m_literals.data() + m_used;
        std::uint8_t* const stop = to + count;
        m_used += count;
        if (static_cast<std::size_t>(m_blockEnd - from) >= count + kCopySlack) {
            // May copy up to 15 bytes too many, into the room ahead.
            do {
                std::memcpy(to, from, 16);
                to += 16;
                from += 16;
            } while (to < stop);
        } else {
            std::memcpy(to, from, count);
        }
    }

    // Capacity doubles, but the size (which resize clears) grows in steps,
    // so clearing costs about as much as the literals themselves.
    void grow(std::size_t needed)
    {
        if (needed > m_literals.capacity())
            m_literals.reserve(std::max(needed, 2 * m_literals.capacity()));
        m_literals.resize(std::min(m_literals.capacity(), needed + kGrowthStep));
    }

    static constexpr std::size_t kGrowthStep = 4096;

    SequenceStore& m_store;
    std::vector<std::uint8_t>& m_literals;
    RepeatOffsets& m_reps;
    const std::uint8_t* m_blockEnd;
    std::size_t m_used;
};

// The lowest position any match of this block may start at: the window
// reach measured from the block's end, so it holds for every position.
inline std::uint32_t lowestMatchIndex(const BlockWindow& w)
{
    const std::uint32_t reach = w.blockEnd - w.windowStart > w.windowSize ? w.blockEnd - w.windowSize : w.windowStart;
    return reach;
}

// A finder's table, zero-filled. Large tables are mapped straight from the
// system as fresh zero pages, so a table costs only the pages the input
// touches: a large table for a small or repetitive input stays cheap, frame
// after frame. (calloc only does that until the allocator recycles a large
// block; from then on it clears the whole table.)
void* allocateZeroed(std::size_t bytes);  // throws std::bad_alloc
void releaseZeroed(void* data, std::size_t bytes);

template <typename T>
class ZeroedTable {
public:
    explicit ZeroedTable(std::size_t count) : m_data(static_cast<T*>(allocateZeroed(count * sizeof(T)))), m_size(count)
    {
    }
    ~ZeroedTable() { releaseZeroed(m_data, m_size * sizeof(T)); }
    ZeroedTable(const ZeroedTable&) = delete;
    ZeroedTable& operator=(const ZeroedTable&) = delete;

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

private:
    T* m_data;
    std::size_t m_size;
};

// Calls run with the hashed prefix length as a compile-time constant, so each
// finder's loop is built once per length: 4, 5, 6, and 7 for 7 and above.
template <typename Run>
inline void withMinMatch(int minMatch, Run&& run)
{
    switch (minMatch) {
    case 5:
        run(std::integral_constant<int, 5>{});
        break;
    case 6:
        run(std::integral_constant<int, 6>{});
        break;
    case 7:
    case 8:
        run(std::integral_constant<int, 7>{});
        break;
    default:
        run(std::integral_constant<int, 4>{});
        break;
    }
}

// Tables hold positions; shifting drops them by delta and clamps at zero.
// A clamped entry is only a wrong candidate, which every finder verifies.
void shiftPositions(std::uint32_t* table, std::size_t count, std::uint32_t delta);

std::unique_ptr<MatchFinder> makeFastFinder(const CompressionParameters& params);
std::unique_ptr<MatchFinder> makeDoubleFastFinder(const CompressionParameters& params);
std::unique_ptr<MatchFinder> makeLazyFinder(const CompressionParameters& params);
std::unique_ptr<MatchFinder> makeBinaryTreeLazyFinder(const CompressionParameters& params);
std::unique_ptr<MatchFinder> makeOptimalFinder(const CompressionParameters& params);

}  // namespace ferro::codecs::zstd::detail
