// The lazy parser of the zstd encoder's greedy, lazy, lazy2 and btlazy2
// strategies, shared by the finders over hash chains, rows and the binary
// tree. A Search supplies the candidates:
//   explicit Search(const CompressionParameters&);
//   void shift(std::uint32_t delta);
//   void startBlock(const BlockWindow&);
//   static constexpr std::size_t kLookahead;  // bytes it reads past the 8 hashed ones
//   template <int M> Candidate find(base, ip, end, lowest, sparse);
#pragma once

#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ferro::codecs::zstd::detail {

// Without a match the step grows by one for every 256 bytes since the last
// one; beyond this step only the searched positions enter the chains.
inline constexpr int kSkipStrength = 8;
inline constexpr std::size_t kSparseInsertStep = 8;

inline int highBit(std::uint32_t v)
{
    return 31 - std::countl_zero(v);
}

// The best match a search found: 0 length for none; offsetValue as in a Sequence.
struct Candidate {
    std::size_t length = 0;
    std::uint32_t offsetValue = 1;
};

template <typename Search>
class LazyFinder final : public MatchFinder {
public:
    explicit LazyFinder(const CompressionParameters& params)
        : m_search(params),
          m_minMatch(std::clamp(params.minMatch, 4, 6)),
          // The binary-tree and optimal levels search as lazy2.
          m_depth(params.strategy >= Strategy::btlazy2 ? 2 : std::min(params.depth(), 2))
    {
    }

    void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps) override
    {
        withMinMatch(m_minMatch, [&](auto minMatch) {
            // m_minMatch is 4 to 6, so the dispatcher's 7 never comes.
            constexpr int M = std::min(decltype(minMatch)::value, 6);
            switch (m_depth) {
            case 0:
                run<M, 0>(window, store, reps);
                break;
            case 1:
                run<M, 1>(window, store, reps);
                break;
            default:
                run<M, 2>(window, store, reps);
                break;
            }
        });
    }

    void shift(std::uint32_t delta) override { m_search.shift(delta); }

private:
    template <int M, int Depth>
    void run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps);

    // One position of the lookahead: best and its start move to ip when the
    // repeat offset or the search there is worth more. A repeat's bytes count
    // RepWeight and the search's 4, less their offset's bits; the search must
    // beat best by SearchMargin. True when the search's match was taken.
    template <int M, int RepWeight, int SearchMargin>
    [[gnu::always_inline]] bool lookAt(const std::uint8_t* base, const std::uint8_t* ip, const std::uint8_t* end,
                                       std::uint32_t lowest, std::uint32_t rep1, Candidate& best,
                                       const std::uint8_t*& start)
    {
        if ((rep1 > 0) & (load32(ip) == load32(ip - rep1))) {
            const std::size_t repLength = 4 + countMatch(ip + 4, ip + 4 - rep1, end);
            const int gainRep = static_cast<int>(repLength * RepWeight);
            const int gainBest = static_cast<int>(best.length * RepWeight) - highBit(best.offsetValue) + 1;
            if (gainRep > gainBest) {
                best = {repLength, 1};
                start = ip;
            }
        }
        const Candidate next = m_search.template find<M>(base, ip, end, lowest, false);
        const int gainNext = static_cast<int>(next.length * 4) - highBit(next.offsetValue);
        const int gainBest = static_cast<int>(best.length * 4) - highBit(best.offsetValue) + SearchMargin;
        if (next.length >= 4 && gainNext > gainBest) {
            best = next;
            start = ip;
            return true;
        }
        return false;
    }

    Search m_search;
    int m_minMatch;
    int m_depth;
};

template <typename Search>
template <int M, int Depth>
void LazyFinder<Search>::run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps)
{
    const std::uint8_t* const base = window.base;
    const std::uint8_t* const blockBegin = base + window.blockStart;
    const std::uint8_t* const end = base + window.blockEnd;
    m_search.startBlock(window);
    if (window.blockEnd - window.blockStart < 2 * kHashReadBytes + Search::kLookahead) {
        BlockOutput(store, reps, end).finish(blockBegin);
        return;
    }

    const std::uint32_t lowest = lowestMatchIndex(window);
    const std::uint8_t* const lowestPtr = base + lowest;
    const std::uint8_t* const searchLimit = end - kHashReadBytes - Search::kLookahead;

    const std::uint8_t* anchor = blockBegin;
    BlockOutput out(store, reps, end);
    auto [ip, rep1, rep2] = searchStart(window, reps, lowest);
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
            const Candidate found = m_search.template find<M>(base, ip, end, lowest, sparse);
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
                    if (lookAt<M, 3, 4>(base, ip, end, lowest, rep1, best, start))
                        continue;
                    if constexpr (Depth == 2) {
                        if (ip < searchLimit) {
                            ++ip;
                            if (lookAt<M, 4, 7>(base, ip, end, lowest, rep1, best, start))
                                continue;
                        }
                    }
                    break;
                }
            }

            if (best.offsetValue > 3) {
                const std::uint32_t offset = best.offsetValue - 3;
                while (start > anchor && start - offset > lowestPtr &&
                       start[-1] == start[-1 - static_cast<std::ptrdiff_t>(offset)]) {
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

}  // namespace ferro::codecs::zstd::detail
