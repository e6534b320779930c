// The btlazy2 strategy of the zstd encoder (levels 13 to 15): the lazy2
// parser over a binary search tree of the window's positions, ordered by the
// bytes that follow each one.
//
// The tree is sorted lazily. Positions enter as a hash chain, each marked
// unsorted; a search first walks the unsorted ones of its hash, then sorts
// them into the tree oldest first, and only then descends the tree for its
// own position, which the descent inserts. Positions the parser jumps over
// (inside matches) are thus only sorted when a later search meets them.
//
// A node is a pair of links (smaller, larger) indexed by the position modulo
// the table's size; an unsorted node holds its chain link and kUnsorted.
// Positions 0 and 1 never enter: 0 links nothing and 1 is the mark.
//
// Cost stays bounded: every walk compares at most 2^searchLog nodes, a walk
// meeting the end of the data stops (the order there is unknown), and a long
// match lets the positions inside it, up to 8 bytes before its end, go
// without insertion.
#include "codecs/zstd/encoder/BinaryTreeWalk.h"
#include "codecs/zstd/encoder/LazyParser.h"
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>

namespace ferro::codecs::zstd::detail {

namespace {

constexpr std::uint32_t kUnsorted = 1;

// A gap this long before a block (a block nobody searched) is bridged by its
// last 192 positions at most.
constexpr std::uint32_t kLongGap = 384;
constexpr std::uint32_t kMaxGapBridge = 192;

class TreeSearch {
public:
    explicit TreeSearch(const CompressionParameters& params)
        : m_hashLog(params.hashLog),
          m_nodeMask((1u << (params.chainLog - 1)) - 1),
          m_compares(1u << params.searchLog),
          m_heads(std::size_t{1} << params.hashLog),
          m_nodes(std::size_t{2} << (params.chainLog - 1))
    {
    }

    static constexpr std::size_t kLookahead = 0;

    void startBlock(const BlockWindow& window)
    {
        m_next = std::max({m_next, window.windowStart, kUnsorted + 1});
        const std::uint32_t gap = window.blockStart > m_next ? window.blockStart - m_next : 0;
        if (gap > kLongGap)
            m_next = window.blockStart - std::min(kMaxGapBridge, gap - kLongGap);
    }

    void shift(std::uint32_t delta)
    {
        shiftPositions(m_heads.data(), m_heads.size(), delta);
        // Nodes rotate with the positions; marks stay marks, and a link that
        // would land on the mark's value becomes no link.
        const std::size_t pairs = m_nodes.size() / 2;
        const std::size_t by = 2 * (delta & (pairs - 1));
        std::rotate(m_nodes.begin(), m_nodes.begin() + static_cast<std::ptrdiff_t>(by), m_nodes.end());
        auto down = [delta](std::uint32_t p) { return p > delta + kUnsorted ? p - delta : 0u; };
        for (std::size_t i = 0; i < m_nodes.size(); i += 2) {
            m_nodes[i] = down(m_nodes[i]);
            m_nodes[i + 1] = m_nodes[i + 1] == kUnsorted ? kUnsorted : down(m_nodes[i + 1]);
        }
        m_next = m_next > delta + kUnsorted ? m_next - delta : kUnsorted + 1;
    }

    template <int M>
    Candidate find(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end, std::uint32_t lowest,
                   bool /*sparse*/)
    {
        const std::uint32_t current = static_cast<std::uint32_t>(ip - base);
        if (current < m_next)
            return {};  // inside a long match found earlier
        for (std::uint32_t i = m_next; i < current; ++i) {
            const std::size_t h = hashAt<M>(base + i, m_hashLog);
            m_nodes[2 * (i & m_nodeMask)] = m_heads[h];
            m_nodes[2 * (i & m_nodeMask) + 1] = kUnsorted;
            m_heads[h] = i;
        }
        m_next = current;

        // Candidates must lie above low; nodes at or below oldestNode may
        // have been overwritten by newer positions.
        const std::uint32_t low = std::max(lowest, kUnsorted);
        const std::uint32_t oldestNode = m_nodeMask >= current ? 0 : current - m_nodeMask;
        const std::uint32_t sortLimit = std::max(oldestNode, low);
        const std::size_t h = hashAt<M>(ip, m_hashLog);

        // Walk the unsorted head of the chain, turning its marks into links
        // back up the chain, then sort those positions in, oldest first.
        std::uint32_t candidate = m_heads[h];
        std::uint32_t budget = m_compares;
        std::uint32_t stacked = 0;
        while (candidate > sortLimit && node(candidate)[1] == kUnsorted && budget > 1) {
            node(candidate)[1] = stacked;
            stacked = candidate;
            candidate = node(candidate)[0];
            --budget;
        }
        // One left unsorted beyond the budget is cut off: cheaper than sorting it.
        if (candidate > sortLimit && node(candidate)[1] == kUnsorted) {
            node(candidate)[0] = 0;
            node(candidate)[1] = 0;
        }
        while (stacked != 0) {
            const std::uint32_t above = node(stacked)[1];
            sortIn(base, stacked, end, budget, sortLimit, low);
            stacked = above;
            ++budget;
        }

        return descend(base, ip, end, h, low, oldestNode);
    }

private:
    std::uint32_t* node(std::uint32_t position) { return &m_nodes[2 * (position & m_nodeMask)]; }

    // Places an unsorted position into the tree below its chain successor.
    void sortIn(const std::uint8_t* base, std::uint32_t position, const std::uint8_t* end, std::uint32_t budget,
                std::uint32_t oldestNode, std::uint32_t low)
    {
        const std::uint8_t* const ip = base + position;
        // The chain link leads to the newest sorted candidate; the larger
        // link held the stack and is free.
        std::uint32_t candidate = node(position)[0];
        TreeWalk walk(node(position));
        for (; budget > 0 && candidate > low; --budget) {
            std::uint32_t* const next = node(candidate);
            const std::uint8_t* const match = base + candidate;
            const std::size_t length = walk.matchLength(ip, match, end);
            if (ip + length == end)
                break;  // the order past the data is unknown: drop the rest rather than misplace it
            if (!walk.step(candidate, next, length, match[length] < ip[length], oldestNode))
                break;
        }
        walk.close();
    }

    // Inserts the searched position at the root and returns the match worth
    // most on the way: a longer one must gain more than its offset costs.
    Candidate descend(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end, std::size_t h,
                      std::uint32_t low, std::uint32_t oldestNode)
    {
        const std::uint32_t current = static_cast<std::uint32_t>(ip - base);
        std::uint32_t candidate = m_heads[h];
        m_heads[h] = current;
        TreeWalk walk(node(current));
        std::uint32_t matchEnd = current + 8 + 1;
        std::size_t bestLength = 0;
        // Stands for "no match yet": an offset dearer than any real one.
        std::uint32_t bestOffsetValue = 999999999;

        for (std::uint32_t budget = m_compares; budget > 0 && candidate > low; --budget) {
            std::uint32_t* const next = node(candidate);
            const std::uint8_t* const match = base + candidate;
            const std::size_t length = walk.matchLength(ip, match, end);
            if (length > bestLength) {
                matchEnd = std::max(matchEnd, candidate + static_cast<std::uint32_t>(length));
                const int gain = 4 * static_cast<int>(length - bestLength);
                if (gain > highBit(current - candidate + 1) - highBit(bestOffsetValue)) {
                    bestLength = length;
                    bestOffsetValue = current - candidate + 3;
                }
                if (ip + length == end)
                    break;  // as in sortIn()
            }
            if (!walk.step(candidate, next, length, match[length] < ip[length], oldestNode))
                break;
        }
        walk.close();

        m_next = matchEnd - 8;
        if (bestLength == 0)
            return {};
        return {bestLength, bestOffsetValue};
    }

    int m_hashLog;
    std::uint32_t m_nodeMask;
    std::uint32_t m_compares;
    ZeroedTable<std::uint32_t> m_heads;
    ZeroedTable<std::uint32_t> m_nodes;
    std::uint32_t m_next = kUnsorted + 1;  // the first position not yet in the chains
};

}  // namespace

std::unique_ptr<MatchFinder> makeBinaryTreeLazyFinder(const CompressionParameters& params)
{
    return std::make_unique<LazyFinder<TreeSearch>>(params);
}

}  // namespace ferro::codecs::zstd::detail
