// The greedy, lazy and lazy2 strategies of the zstd encoder over hash chains
// (levels 5 and up; the binary-tree and optimal levels use lazy2 with their
// own table sizes). A head table maps the hash of the first bytes to the
// latest position, a chain table links each position to the previous one
// with the same hash. Greedy takes the best match at a position; lazy and
// lazy2 look one and two positions further for a match worth more.
//
// Cost stays bounded on any input: a search walks at most 2^searchLog
// candidates, extends only those that could beat the best so far and stops
// once a match reaches the block's end, and every position enters the chains
// once.
#include "codecs/zstd/MatchFinderCommon.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace ferro::codecs::zstd::detail {

namespace {

// Without a match the step grows by one for every 256 bytes since the last
// one; beyond this step only the searched positions enter the chains.
constexpr int kSkipStrength = 8;
constexpr std::size_t kSparseInsertStep = 8;

int highBit(std::uint32_t v)
{
    return 31 - std::countl_zero(v);
}

struct Candidate {
    std::size_t length = 0;
    std::uint32_t offsetValue = 1;
};

class LazyFinder final : public MatchFinder {
public:
    explicit LazyFinder(const CompressionParameters& params)
        : m_hashLog(params.hashLog),
          m_attempts(1u << params.searchLog),
          m_minMatch(std::clamp(params.minMatch, 4, 6)),
          m_depth(std::min(params.depth(), 2)),
          m_heads(std::size_t{1} << params.hashLog, 0),
          m_chain(std::size_t{1} << params.chainLog, 0)
    {
        if (params.strategy >= Strategy::btlazy2)
            m_depth = 2;
    }

    void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps) override
    {
        switch (m_minMatch * 4 + m_depth) {
        case 4 * 4 + 0: run<4, 0>(window, store, reps); break;
        case 4 * 4 + 1: run<4, 1>(window, store, reps); break;
        case 4 * 4 + 2: run<4, 2>(window, store, reps); break;
        case 5 * 4 + 0: run<5, 0>(window, store, reps); break;
        case 5 * 4 + 1: run<5, 1>(window, store, reps); break;
        case 5 * 4 + 2: run<5, 2>(window, store, reps); break;
        case 6 * 4 + 0: run<6, 0>(window, store, reps); break;
        case 6 * 4 + 1: run<6, 1>(window, store, reps); break;
        default: run<6, 2>(window, store, reps); break;
        }
    }

    void shift(std::uint32_t delta) override
    {
        shiftPositions(m_heads.data(), m_heads.size(), delta);
        // A position's link lives at its index modulo the chain size, so the
        // chain rotates with the positions.
        const std::size_t mask = m_chain.size() - 1;
        std::rotate(m_chain.begin(), m_chain.begin() + static_cast<std::ptrdiff_t>(delta & mask), m_chain.end());
        shiftPositions(m_chain.data(), m_chain.size(), delta);
        m_nextToInsert = m_nextToInsert > delta ? m_nextToInsert - delta : 0;
    }

private:
    template <int M, int Depth>
    void run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps);

    // Links every position from m_nextToInsert up to ip (excluded) into the
    // chains, or only the next one while skipping, and returns the newest
    // position sharing ip's hash.
    template <int M>
    std::uint32_t insertUpTo(const std::uint8_t* base, const std::uint8_t* ip, bool sparse)
    {
        const std::uint32_t target = static_cast<std::uint32_t>(ip - base);
        const std::uint32_t mask = static_cast<std::uint32_t>(m_chain.size() - 1);
        std::uint32_t* const heads = m_heads.data();
        std::uint32_t* const chain = m_chain.data();
        for (std::uint32_t i = m_nextToInsert; i < target; ++i) {
            const std::size_t h = hashAt<M>(base + i, m_hashLog);
            chain[i & mask] = heads[h];
            heads[h] = i;
            if (sparse)
                break;
        }
        m_nextToInsert = target;
        return heads[hashAt<M>(ip, m_hashLog)];
    }

    // The longest match at ip over at most 2^searchLog chain candidates.
    template <int M>
    Candidate search(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end,
                     std::uint32_t lowest, bool sparse)
    {
        const std::uint32_t current = static_cast<std::uint32_t>(ip - base);
        const std::uint32_t chainSize = static_cast<std::uint32_t>(m_chain.size());
        const std::uint32_t mask = chainSize - 1;
        // Links of positions older than this have been overwritten.
        const std::uint32_t oldestLinked = current > chainSize ? current - chainSize : 0;
        const std::uint32_t* const chain = m_chain.data();

        Candidate best;
        std::size_t bestLength = 3;
        std::uint32_t index = insertUpTo<M>(base, ip, sparse);
        for (std::uint32_t attempts = m_attempts; index >= lowest && attempts > 0; --attempts) {
            const std::uint8_t* const match = base + index;
            // Only a candidate that agrees at the best length's last bytes can be longer.
            if (load32(match + bestLength - 3) == load32(ip + bestLength - 3)) {
                const std::size_t length = countMatch(ip, match, end);
                if (length > bestLength) {
                    bestLength = length;
                    best.offsetValue = current - index + 3;
                    if (ip + length == end)
                        break;
                }
            }
            if (index <= oldestLinked)
                break;
            index = chain[index & mask];
        }
        best.length = bestLength > 3 ? bestLength : 0;
        return best;
    }

    int m_hashLog;
    std::uint32_t m_attempts;
    int m_minMatch;
    int m_depth;
    std::vector<std::uint32_t> m_heads;
    std::vector<std::uint32_t> m_chain;
    std::uint32_t m_nextToInsert = 0;
};

template <int M, int Depth>
void LazyFinder::run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps)
{
    const std::uint8_t* const base = window.base;
    const std::uint8_t* const blockBegin = base + window.blockStart;
    const std::uint8_t* const end = base + window.blockEnd;
    // Nothing below the window is ever linked.
    m_nextToInsert = std::max(m_nextToInsert, window.windowStart);
    if (window.blockEnd - window.blockStart < 2 * kHashReadBytes) {
        BlockOutput(store, reps, blockBegin, end).finish(blockBegin);
        return;
    }

    const std::uint32_t lowest = lowestMatchIndex(window);
    const std::uint8_t* const lowestPtr = base + lowest;
    const std::uint8_t* const searchLimit = end - kHashReadBytes;

    const std::uint8_t* anchor = blockBegin;
    BlockOutput out(store, reps, blockBegin, end);
    const std::uint8_t* ip = blockBegin + (window.blockStart == lowest ? 1 : 0);

    std::uint32_t rep1 = reps[0];
    std::uint32_t rep2 = reps[1];
    {
        const std::uint32_t maxOffset = static_cast<std::uint32_t>(ip - lowestPtr);
        if (rep1 > maxOffset)
            rep1 = 0;
        if (rep2 > maxOffset)
            rep2 = 0;
    }
    bool sparse = false;

    while (ip < searchLimit) {
        Candidate best;
        const std::uint8_t* start = ip + 1;

        if ((rep1 > 0) & (load32(ip + 1 - rep1) == load32(ip + 1))) {
            best.length = 4 + countMatch(ip + 5, ip + 5 - rep1, end);
            best.offsetValue = 1;
        }
        if (Depth == 0 && best.length != 0) {
            // Greedy takes the repeat at once.
        } else {
            const Candidate found = search<M>(base, ip, end, lowest, sparse);
            if (found.length > best.length) {
                best = found;
                start = ip;
            }
            if (best.length < 4) {
                const std::size_t step = (static_cast<std::size_t>(ip - anchor) >> kSkipStrength) + 1;
                ip += step;
                sparse = step > kSparseInsertStep;
                continue;
            }

            // Look ahead for a match worth more: longer, or as long at a cheaper offset.
            if constexpr (Depth >= 1) {
                while (ip < searchLimit) {
                    ++ip;
                    if ((rep1 > 0) & (load32(ip) == load32(ip - rep1))) {
                        const std::size_t repLength = 4 + countMatch(ip + 4, ip + 4 - rep1, end);
                        const int gainRep = static_cast<int>(repLength * 3);
                        const int gainBest = static_cast<int>(best.length * 3) - highBit(best.offsetValue) + 1;
                        if (gainRep > gainBest) {
                            best = {repLength, 1};
                            start = ip;
                        }
                    }
                    {
                        const Candidate next = search<M>(base, ip, end, lowest, false);
                        const int gainNext = static_cast<int>(next.length * 4) - highBit(next.offsetValue);
                        const int gainBest = static_cast<int>(best.length * 4) - highBit(best.offsetValue) + 4;
                        if (next.length >= 4 && gainNext > gainBest) {
                            best = next;
                            start = ip;
                            continue;
                        }
                    }
                    if constexpr (Depth == 2) {
                        if (ip < searchLimit) {
                            ++ip;
                            if ((rep1 > 0) & (load32(ip) == load32(ip - rep1))) {
                                const std::size_t repLength = 4 + countMatch(ip + 4, ip + 4 - rep1, end);
                                const int gainRep = static_cast<int>(repLength * 4);
                                const int gainBest = static_cast<int>(best.length * 4) - highBit(best.offsetValue) + 1;
                                if (gainRep > gainBest) {
                                    best = {repLength, 1};
                                    start = ip;
                                }
                            }
                            const Candidate next = search<M>(base, ip, end, lowest, false);
                            const int gainNext = static_cast<int>(next.length * 4) - highBit(next.offsetValue);
                            const int gainBest = static_cast<int>(best.length * 4) - highBit(best.offsetValue) + 7;
                            if (next.length >= 4 && gainNext > gainBest) {
                                best = next;
                                start = ip;
                                continue;
                            }
                        }
                    }
                    break;
                }
            }

            if (best.offsetValue > 3) {
                const std::uint32_t offset = best.offsetValue - 3;
                while (start > anchor && start - offset > lowestPtr && start[-1] == start[-1 - static_cast<std::ptrdiff_t>(offset)]) {
                    --start;
                    ++best.length;
                }
                rep2 = rep1;
                rep1 = offset;
            }
        }

        out.sequence(anchor, static_cast<std::size_t>(start - anchor), best.length, best.offsetValue);
        ip = start + best.length;
        anchor = ip;
        sparse = false;

        while (rep2 > 0 && ip <= searchLimit && load32(ip) == load32(ip - rep2)) {
            const std::size_t length = 4 + countMatch(ip + 4, ip + 4 - rep2, end);
            std::swap(rep1, rep2);
            out.sequence(anchor, 0, length, 1);
            ip += length;
            anchor = ip;
        }
    }

    out.finish(anchor);
}

}  // namespace

std::unique_ptr<MatchFinder> makeLazyFinder(const CompressionParameters& params)
{
    return std::make_unique<LazyFinder>(params);
}

}  // namespace ferro::codecs::zstd::detail
