// The optimal parsers' match table: a binary search tree over the window's
// positions, ordered by the bytes that follow each one, rebuilt as positions
// come in. Inserting a position walks from the latest position with the same
// hash down the tree, splitting it into the smaller and larger suffixes; the
// walk passes the position's closest neighbours in that order, and each match
// on the way longer than all before it is one the parser may want.
//
// A node is a pair of links (smaller, larger) in a table indexed by the
// position modulo its size; a node older than that size is gone, so a walk
// stops at the first position that old. 0 links nothing: position 0 never
// enters the table.
//
// Cost stays bounded on repetitive input: a walk compares at most
// 2^searchLog nodes, a walk that meets the end of the data stops (its order
// there is unknown) and a long match lets the following positions, up to 8
// bytes before its end, go without insertion.
#include "codecs/zstd/encoder/OptimalMatches.h"

#include "codecs/zstd/encoder/BinaryTreeWalk.h"
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>

namespace ferro::codecs::zstd::detail {

namespace {

// A match longer than this ends the walk: the parser takes it as it is.
constexpr std::uint32_t kLongestUsefulMatch = 4096;

// 3-byte matches come from their own small table and only this close.
constexpr int kMaxHash3Log = 17;
constexpr std::uint32_t kHash3MaxDistance = 1u << 18;

// After a match this long most positions inside it are not worth inserting.
constexpr std::size_t kLongInsertMatch = 384;
constexpr std::uint32_t kMaxInsertSkip = 192;

std::size_t hash3At(const std::uint8_t* p, int log)
{
    return static_cast<std::size_t>(((load32(p) << 8) * 506832829u) >> (32 - log));
}

}  // namespace

struct OptimalMatchTable::State {
    explicit State(const CompressionParameters& p)
        : params(p),
          prefix(std::clamp(p.minMatch, 3, 6)),
          hash3Log(p.minMatch == 3 ? std::min(kMaxHash3Log, p.windowLog) : 0),
          nodeMask((1u << (p.chainLog - 1)) - 1),
          compares(1u << p.searchLog),
          sufficientLength(
              std::min<std::uint32_t>(static_cast<std::uint32_t>(p.targetLength), kLongestUsefulMatch - 1)),
          heads(std::size_t{1} << p.hashLog),
          nodes(std::size_t{2} << (p.chainLog - 1)),
          heads3(hash3Log > 0 ? std::size_t{1} << hash3Log : 1)
    {
    }

    CompressionParameters params;
    int prefix;  // bytes a match needs: minMatch within 3..6
    int hash3Log;
    std::uint32_t nodeMask;
    std::uint32_t compares;
    std::uint32_t sufficientLength;
    ZeroedTable<std::uint32_t> heads;   // hash of the first bytes -> latest position
    ZeroedTable<std::uint32_t> nodes;   // 2 * (position & nodeMask) -> smaller, larger
    ZeroedTable<std::uint32_t> heads3;  // hash of 3 bytes -> latest position
    BlockWindow window;
    bool windowInPlace = false;  // window still describes the buffer (no shift since)
    std::uint32_t next = 1;      // the first position not yet in the tree
    std::uint32_t next3 = 1;     // the same for the 3-byte table
    std::uint32_t floor = 1;     // positions below were forgotten by reset()

    // The oldest position a match at pos may start from.
    std::uint32_t lowest(std::uint32_t pos) const
    {
        const std::uint32_t reach =
            pos - window.windowStart > window.windowSize ? pos - window.windowSize : window.windowStart;
        return std::max(reach, floor);
    }

    template <int M>
    std::size_t hashOf(std::uint32_t pos) const
    {
        return hashAt<M>(window.base + pos, params.hashLog);
    }

    template <int M>
    std::uint32_t insert(std::uint32_t pos, std::uint32_t target);

    template <int M>
    std::size_t search(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals, std::uint32_t lengthToBeat,
                       OptimalMatch* out);

    bool repeats(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals, std::size_t& bestLength,
                 std::size_t& count, OptimalMatch* out) const;
};

// Puts pos into the tree (positions up to target are being added) and
// returns how far the next insertion may jump: past a long match found on
// the way, whose inner positions would only repeat it.
template <int M>
std::uint32_t OptimalMatchTable::State::insert(std::uint32_t pos, std::uint32_t target)
{
    const std::uint8_t* const base = window.base;
    const std::uint8_t* const ip = base + pos;
    const std::uint8_t* const end = base + window.blockEnd;
    const std::size_t h = hashOf<M>(pos);
    std::uint32_t candidate = heads[h];
    heads[h] = pos;

    const std::uint32_t oldestNode = nodeMask >= pos ? 0 : pos - nodeMask;
    // Only positions still in reach once target is added are worth linking.
    const std::uint32_t low = std::max(lowest(target), 1u);
    TreeWalk walk(&nodes[2 * (pos & nodeMask)]);
    std::size_t bestLength = 8;
    std::uint32_t matchEnd = pos + 8 + 1;

    for (std::uint32_t budget = compares; budget > 0 && candidate >= low; --budget) {
        std::uint32_t* const node = &nodes[2 * (candidate & nodeMask)];
        const std::uint8_t* const match = base + candidate;
        const std::size_t length = walk.matchLength(ip, match, end);
        if (length > bestLength) {
            bestLength = length;
            matchEnd = std::max(matchEnd, candidate + static_cast<std::uint32_t>(length));
        }
        if (ip + length == end)
            break;  // the order past the data is unknown: drop the rest rather than misplace it
        if (!walk.step(candidate, node, length, match[length] < ip[length], oldestNode))
            break;
    }
    walk.close();

    const std::uint32_t skip = bestLength > kLongInsertMatch
        ? std::min(kMaxInsertSkip, static_cast<std::uint32_t>(bestLength - kLongInsertMatch))
        : 0;
    return std::max(skip, matchEnd - (pos + 8));
}

// Appends the repeat offsets that match at pos, each longer than the last,
// with the codes a sequence with (noLiterals) or without a literal length of
// 0 would carry. True when one of them is as good as any match can be.
bool OptimalMatchTable::State::repeats(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals,
                                       std::size_t& bestLength, std::size_t& count, OptimalMatch* out) const
{
    const std::uint8_t* const ip = window.base + pos;
    const std::uint8_t* const end = window.base + window.blockEnd;
    const std::uint32_t reach = pos - lowest(pos);
    const std::size_t need = prefix == 3 ? 3 : 4;
    // With 3-byte matches the 4-byte load compares its low three bytes.
    const std::uint32_t mask = need == 3 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    const std::uint32_t first = noLiterals ? 1 : 0;
    for (std::uint32_t code = first; code < first + 3; ++code) {
        const std::uint32_t offset = code == 3 ? reps[0] - 1 : reps[code];
        if (offset == 0 || offset > reach)
            continue;
        if (((load32(ip) ^ load32(ip - offset)) & mask) != 0)
            continue;
        const std::size_t length = need + countMatch(ip + need, ip + need - offset, end);
        if (length > bestLength) {
            bestLength = length;
            out[count++] = {code - first + 1, static_cast<std::uint32_t>(length)};
            if (length > sufficientLength || ip + length == end)
                return true;
        }
    }
    return false;
}

template <int M>
std::size_t OptimalMatchTable::State::search(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals,
                                             std::uint32_t lengthToBeat, OptimalMatch* out)
{
    if (pos < next)
        return 0;  // inside a long match that was skipped
    for (std::uint32_t i = next; i < pos;)
        i += insert<M>(i, pos);
    next = pos;

    std::size_t bestLength = lengthToBeat - 1;
    std::size_t count = 0;
    if (repeats(pos, reps, noLiterals, bestLength, count, out))
        return count;

    const std::uint8_t* const base = window.base;
    const std::uint8_t* const ip = base + pos;
    const std::uint8_t* const end = base + window.blockEnd;
    const std::uint32_t low = std::max(lowest(pos), 1u);

    if (hash3Log > 0 && bestLength < 3) {
        for (; next3 < pos; ++next3)
            heads3[hash3At(base + next3, hash3Log)] = next3;
        const std::uint32_t candidate = heads3[hash3At(ip, hash3Log)];
        if (candidate >= low && pos - candidate < kHash3MaxDistance) {
            const std::size_t length = countMatch(ip, base + candidate, end);
            if (length >= 3) {
                bestLength = length;
                out[0] = {pos - candidate + 3, static_cast<std::uint32_t>(length)};
                count = 1;
                if (length > sufficientLength || ip + length == end) {
                    next = pos + 1;  // pos itself stays out: it would only repeat this match
                    return 1;
                }
            }
        }
    }

    const std::size_t h = hashOf<M>(pos);
    std::uint32_t candidate = heads[h];
    heads[h] = pos;

    const std::uint32_t oldestNode = nodeMask >= pos ? 0 : pos - nodeMask;
    TreeWalk walk(&nodes[2 * (pos & nodeMask)]);
    std::uint32_t matchEnd = pos + 8 + 1;

    for (std::uint32_t budget = compares; budget > 0 && candidate >= low; --budget) {
        std::uint32_t* const node = &nodes[2 * (candidate & nodeMask)];
        const std::uint8_t* const match = base + candidate;
        const std::size_t length = walk.matchLength(ip, match, end);
        if (length > bestLength) {
            matchEnd = std::max(matchEnd, candidate + static_cast<std::uint32_t>(length));
            bestLength = length;
            out[count++] = {pos - candidate + 3, static_cast<std::uint32_t>(length)};
            if (length > kLongestUsefulMatch || ip + length == end || count == kMaxOptimalMatches)
                break;  // as in insert(): drop the rest of the walk
        }
        if (!walk.step(candidate, node, length, match[length] < ip[length], oldestNode))
            break;
    }
    walk.close();

    next = matchEnd - 8;
    return count;
}

OptimalMatchTable::OptimalMatchTable(const CompressionParameters& params) : m_state(std::make_unique<State>(params)) {}

OptimalMatchTable::~OptimalMatchTable() = default;

void OptimalMatchTable::beginBlock(const BlockWindow& window)
{
    State& s = *m_state;
    s.window = window;
    s.windowInPlace = true;
    s.next = std::max({s.next, window.windowStart, 1u});
    // A large gap (a block nobody searched) is bridged by its last 192
    // positions at most, so skipping costs little.
    const std::uint32_t gap = window.blockStart > s.next ? window.blockStart - s.next : 0;
    if (gap > kLongInsertMatch)
        s.next = window.blockStart - std::min(kMaxInsertSkip, gap - static_cast<std::uint32_t>(kLongInsertMatch));
    s.next3 = s.next;
}

std::size_t OptimalMatchTable::collect(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals,
                                       std::uint32_t lengthToBeat, OptimalMatch* out)
{
    State& s = *m_state;
    switch (s.prefix) {
    case 5:
        return s.search<5>(pos, reps, noLiterals, lengthToBeat, out);
    case 6:
        return s.search<6>(pos, reps, noLiterals, lengthToBeat, out);
    default:
        return s.search<4>(pos, reps, noLiterals, lengthToBeat, out);
    }
}

void OptimalMatchTable::reset(std::uint32_t next)
{
    State& s = *m_state;
    // Positions below next are cut off by floor. Those at or above it that
    // were added are unhooked from the hash heads (tree nodes are reached only
    // through the heads); a wide range is cheaper to clear in one go.
    const std::uint32_t from = std::max({next, s.window.windowStart, 1u});
    const std::uint32_t to = std::max(s.next, s.next3);
    if (from < to) {
        if (!s.windowInPlace || to - from >= s.heads.size() / 4) {
            std::fill(s.heads.begin(), s.heads.end(), 0u);
            std::fill(s.heads3.begin(), s.heads3.end(), 0u);
        } else {
            for (std::uint32_t p = from; p < to; ++p) {
                withMinMatch(s.prefix, [&](auto m) {
                    constexpr int M = decltype(m)::value;
                    s.heads[s.hashOf<M>(p)] = 0;
                });
                if (s.hash3Log > 0)
                    s.heads3[hash3At(s.window.base + p, s.hash3Log)] = 0;
            }
        }
    }
    s.floor = std::max(next, 1u);
    s.next = s.floor;
    s.next3 = s.floor;
}

void OptimalMatchTable::shift(std::uint32_t delta)
{
    State& s = *m_state;
    shiftPositions(s.heads.data(), s.heads.size(), delta);
    shiftPositions(s.heads3.data(), s.heads3.size(), delta);
    // A node lives at its position modulo the table's size, so the nodes
    // rotate with the positions.
    const std::size_t pairs = s.nodes.size() / 2;
    const std::size_t by = 2 * (delta & (pairs - 1));
    std::rotate(s.nodes.begin(), s.nodes.begin() + static_cast<std::ptrdiff_t>(by), s.nodes.end());
    shiftPositions(s.nodes.data(), s.nodes.size(), delta);
    auto down = [delta](std::uint32_t p) { return p > delta ? p - delta : 1u; };
    s.next = down(s.next);
    s.next3 = down(s.next3);
    s.floor = down(s.floor);
    s.windowInPlace = false;
}

}  // namespace ferro::codecs::zstd::detail
