// The greedy, lazy and lazy2 strategies of the zstd encoder (levels 5 to
// 12; the parser itself, in LazyParser.h, also serves the binary tree).
// Greedy takes the best match at a position; lazy and lazy2 look one and two
// positions further for a match worth more.
//
// Candidates come from one of two searches. Hash chains: a head table maps
// the hash of the first bytes to the latest position and a chain table links
// each position to the previous one with that hash. Rows: the hash picks a
// row of 16 to 64 recent positions, each with an 8-bit tag from more hash
// bits, and one vector compare picks the candidates; this is several times
// faster than chains and serves greedy, lazy and lazy2 once the window
// exceeds 16 KiB, while chains serve small windows and the deeper levels.
//
// Cost stays bounded on any input: a search tries at most 2^searchLog
// candidates, extends only those that could beat the best so far and stops
// once a match reaches the block's end; positions enter the tables once, and
// of a long match only the first and last positions do.
#include "codecs/zstd/encoder/LazyParser.h"
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferro::codecs::zstd::detail {

namespace {

// Gaps in the chains longer than this (left by a long match) are linked at
// their first and last positions only.
constexpr std::uint32_t kLongGapPositions = 384;
constexpr std::uint32_t kLinkedAfterGapStart = 96;
constexpr std::uint32_t kLinkedBeforeGapEnd = 32;

// Row search hashes this many positions ahead of the insertion point.
constexpr std::uint32_t kHashCacheSize = 8;

// Feeds the positions [next, target) to insert, or only the first one while
// skipping. After a long match only its start and end go in: the positions
// in between rarely start a better match, and inserting them all would make
// long runs cost a table update per byte.
template <typename Insert>
void insertGap(std::uint32_t next, std::uint32_t target, bool sparse, Insert insert)
{
    if (next >= target)
        return;
    if (sparse) {
        insert(next);
        return;
    }
    if (target - next > kLongGapPositions) {
        for (std::uint32_t i = next; i < next + kLinkedAfterGapStart; ++i)
            insert(i);
        next = target - kLinkedBeforeGapEnd;
    }
    for (std::uint32_t i = next; i < target; ++i)
        insert(i);
}

// Extends the candidate when it can beat bestLength (it must agree at the
// bytes ending at bestLength + 1) and records a longer match in bestLength.
inline bool tryCandidate(const std::uint8_t* match, const std::uint8_t* ip, const std::uint8_t* end,
                         std::size_t& bestLength)
{
    if (load32(match + bestLength - 3) != load32(ip + bestLength - 3))
        return false;
    const std::size_t length = countMatch(ip, match, end);
    if (length <= bestLength)
        return false;
    bestLength = length;
    return true;
}

// The binary-tree and optimal levels size searchLog for a tree, which ranks
// its candidates; a chain walk needs about twice as many to come close. The
// deepest searches keep their count, as doubling them costs too much time.
int extraSearchLog(const CompressionParameters& params)
{
    return params.strategy >= Strategy::btlazy2 && params.searchLog < 7 ? 1 : 0;
}

// Candidates from hash chains.
class ChainSearch {
public:
    explicit ChainSearch(const CompressionParameters& params)
        : m_hashLog(params.hashLog),
          m_attempts(1u << (params.searchLog + extraSearchLog(params))),
          m_heads(std::size_t{1} << params.hashLog),
          m_chain(std::size_t{1} << params.chainLog)
    {
    }

    void shift(std::uint32_t delta)
    {
        shiftPositions(m_heads.data(), m_heads.size(), delta);
        // A position's link lives at its index modulo the chain size, so the
        // chain rotates with the positions.
        const std::size_t mask = m_chain.size() - 1;
        std::rotate(m_chain.begin(), m_chain.begin() + static_cast<std::ptrdiff_t>(delta & mask), m_chain.end());
        shiftPositions(m_chain.data(), m_chain.size(), delta);
        m_nextToInsert = m_nextToInsert > delta ? m_nextToInsert - delta : 0;
    }

    static constexpr std::size_t kLookahead = 0;

    // Nothing below the window is ever inserted.
    void startBlock(const BlockWindow& window) { m_nextToInsert = std::max(m_nextToInsert, window.windowStart); }

    // The longest match at ip over at most 2^searchLog chain candidates.
    template <int M>
    Candidate find(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end, std::uint32_t lowest,
                   bool sparse)
    {
        const std::uint32_t current = static_cast<std::uint32_t>(ip - base);
        const std::uint32_t chainSize = static_cast<std::uint32_t>(m_chain.size());
        const std::uint32_t mask = chainSize - 1;
        // Links of positions older than this have been overwritten.
        const std::uint32_t oldestLinked = current > chainSize ? current - chainSize : 0;
        const std::uint32_t* const chain = m_chain.data();

        insertGap(m_nextToInsert, current, sparse, [&](std::uint32_t i) {
            const std::size_t h = hashAt<M>(base + i, m_hashLog);
            m_chain[i & mask] = m_heads[h];
            m_heads[h] = i;
        });
        m_nextToInsert = current;

        std::size_t bestLength = 3;
        std::uint32_t bestOffsetValue = 1;
        std::uint32_t index = m_heads[hashAt<M>(ip, m_hashLog)];
        for (std::uint32_t attempts = m_attempts; index >= lowest && attempts > 0; --attempts) {
            if (tryCandidate(base + index, ip, end, bestLength)) {
                bestOffsetValue = current - index + 3;
                if (ip + bestLength == end)
                    break;
            }
            if (index <= oldestLinked)
                break;
            index = chain[index & mask];
        }
        return {bestLength > 3 ? bestLength : 0, bestOffsetValue};
    }

private:
    int m_hashLog;
    std::uint32_t m_attempts;
    ZeroedTable<std::uint32_t> m_heads;
    ZeroedTable<std::uint32_t> m_chain;
    std::uint32_t m_nextToInsert = 0;
};

// Candidates from rows of tagged positions. Byte 0 of a row's tags holds the
// slot written last; slots are filled downwards from there, wrapping and
// skipping slot 0, so scanning from that slot upwards goes newest first.
class RowSearch {
public:
    explicit RowSearch(const CompressionParameters& params)
        : m_rowLog(std::clamp(params.searchLog, 4, 6)),
          m_rowMask((1u << m_rowLog) - 1),
          m_rowHashLog(params.hashLog - m_rowLog),
          m_attempts(1u << std::min(params.searchLog, m_rowLog)),
          m_tags(std::size_t{1} << params.hashLog),
          m_slots(std::size_t{1} << params.hashLog)
    {
    }

    void shift(std::uint32_t delta)
    {
        shiftPositions(m_slots.data(), m_slots.size(), delta);
        m_nextToInsert = m_nextToInsert > delta ? m_nextToInsert - delta : 0;
        m_cacheNext = ~0u;
    }

    void startBlock(const BlockWindow& window) { m_nextToInsert = std::max(m_nextToInsert, window.windowStart); }

    // Hashes are computed 8 positions ahead and their rows prefetched, so
    // positions up to 16 bytes before the block's end can be searched.
    static constexpr std::size_t kLookahead = kHashCacheSize;

    template <int M>
    Candidate find(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end, std::uint32_t lowest,
                   bool sparse)
    {
        const std::uint32_t current = static_cast<std::uint32_t>(ip - base);
        std::size_t h;
        if (sparse) {
            // Skipping through data without matches: only searched positions go in.
            h = hashAt<M>(ip, m_rowHashLog + 8);
        } else {
            insertGap(m_nextToInsert, current, false, [&](std::uint32_t i) { insert(nextHash<M>(base, i), i); });
            h = nextHash<M>(base, current);
        }

        const std::size_t row = (h >> 8) << m_rowLog;
        const std::uint8_t tag = static_cast<std::uint8_t>(h);
        const std::uint8_t* const tags = &m_tags[row];
        const std::uint32_t* const slots = &m_slots[row];
        const unsigned newest = tags[0] & m_rowMask;

        std::uint32_t candidates[64];
        unsigned count = 0;
        std::uint32_t attempts = m_attempts;
        for (std::uint64_t hits = tagMatches(tags, tag, newest); hits != 0 && attempts > 0; hits &= hits - 1) {
            const unsigned slot = (newest + static_cast<unsigned>(std::countr_zero(hits))) & m_rowMask;
            if (slot == 0)
                continue;
            const std::uint32_t index = slots[slot];
            if (index < lowest)
                break;  // older ones follow
            __builtin_prefetch(base + index);
            candidates[count++] = index;
            --attempts;
        }
        // ip goes in now, which saves the next search one insertion.
        insert(h, current);
        m_nextToInsert = current + 1;

        std::size_t bestLength = 3;
        std::uint32_t bestOffsetValue = 1;
        for (unsigned c = 0; c < count; ++c) {
            if (tryCandidate(base + candidates[c], ip, end, bestLength)) {
                bestOffsetValue = current - candidates[c] + 3;
                if (ip + bestLength == end)
                    break;
            }
        }
        return {bestLength > 3 ? bestLength : 0, bestOffsetValue};
    }

private:
    // The hash of position i, taken from the cache when positions come in
    // order; the hash of i + 8 replaces it and its row is fetched meanwhile.
    template <int M>
    std::size_t nextHash(const std::uint8_t* base, std::uint32_t i)
    {
        if (i != m_cacheNext) {
            for (std::uint32_t k = 0; k < kHashCacheSize; ++k) {
                m_cache[(i + k) % kHashCacheSize] = hashAt<M>(base + i + k, m_rowHashLog + 8);
                prefetchRow(m_cache[(i + k) % kHashCacheSize]);
            }
        }
        const std::size_t ahead = hashAt<M>(base + i + kHashCacheSize, m_rowHashLog + 8);
        prefetchRow(ahead);
        const std::size_t h = m_cache[i % kHashCacheSize];
        m_cache[i % kHashCacheSize] = ahead;
        m_cacheNext = i + 1;
        return h;
    }

    void prefetchRow(std::size_t hash) const
    {
        const std::size_t row = (hash >> 8) << m_rowLog;
        __builtin_prefetch(&m_tags[row]);
        __builtin_prefetch(&m_slots[row]);
        if (m_rowLog >= 5)
            __builtin_prefetch(&m_slots[row] + 16);
    }

    void insert(std::size_t hash, std::uint32_t position)
    {
        const std::size_t row = (hash >> 8) << m_rowLog;
        std::uint8_t* const tags = &m_tags[row];
        unsigned slot = (tags[0] - 1u) & m_rowMask;
        if (slot == 0)
            slot = m_rowMask;
        tags[0] = static_cast<std::uint8_t>(slot);
        tags[slot] = static_cast<std::uint8_t>(hash);
        m_slots[row + slot] = position;
    }

    // Bit k set when the tag at slot (newest + k) mod row size equals tag.
    std::uint64_t tagMatches(const std::uint8_t* tags, std::uint8_t tag, unsigned newest) const
    {
        const unsigned entries = m_rowMask + 1;
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(tag));
        for (unsigned i = 0; i < entries; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + i));
            bits |=
                static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
                << i;
        }
#else
        for (unsigned i = 0; i < entries; ++i)
            bits |= static_cast<std::uint64_t>(tags[i] == tag) << i;
#endif
        if (entries == 64)
            return std::rotr(bits, static_cast<int>(newest));
        const std::uint64_t all = (std::uint64_t{1} << entries) - 1;
        return ((bits >> newest) | (bits << (entries - newest))) & all;
    }

    int m_rowLog;
    unsigned m_rowMask;
    int m_rowHashLog;
    std::uint32_t m_attempts;
    ZeroedTable<std::uint8_t> m_tags;
    ZeroedTable<std::uint32_t> m_slots;
    std::uint32_t m_nextToInsert = 0;
    std::array<std::size_t, kHashCacheSize> m_cache{};
    std::uint32_t m_cacheNext = ~0u;  // the position whose hash the cache holds first
};

}  // namespace

std::unique_ptr<MatchFinder> makeLazyFinder(const CompressionParameters& params)
{
    // Rows need a row's worth of hash bits beside the tag; tiny windows keep chains.
    const bool rows =
        params.strategy >= Strategy::greedy && params.strategy <= Strategy::lazy2 && params.windowLog > 14;
    if (rows)
        return std::make_unique<LazyFinder<RowSearch>>(params);
    return std::make_unique<LazyFinder<ChainSearch>>(params);
}

}  // namespace ferro::codecs::zstd::detail
