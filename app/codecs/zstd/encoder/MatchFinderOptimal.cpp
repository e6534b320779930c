// The optimal parsers btopt, btultra and btultra2 of levels 16 to 22. From a
// position with a match, a forward pass prices every reachable position (a
// literal, or any of the matches found at an earlier priced position) until
// the matches stop reaching further or one is long enough to take outright;
// the cheapest path back from the furthest position becomes the sequences.
// Prices come from the statistics of the sequences chosen so far. btultra2
// parses the frame's first block twice, keeping only the statistics of the
// first pass, so that the first block is priced as well as the later ones.
#include "codecs/zstd/encoder/MatchFinderCommon.h"
#include "codecs/zstd/encoder/OptimalMatches.h"
#include "codecs/zstd/encoder/OptimalPrices.h"

#include <algorithm>
#include <vector>

namespace ferro::codecs::zstd::detail {

namespace {

// The longest stretch one forward pass prices.
constexpr std::uint32_t kOptimalSpan = 4096;

// Positions this close to the block's end start no match.
constexpr std::uint32_t kEndMargin = 8;

// The best way found to reach one position of the forward pass: its price,
// and the last step of it (a match of matchLength with literalLength
// literals before it, or matchLength 0 for a literal).
struct Step {
    int price;
    std::uint32_t offsetValue;
    std::uint32_t matchLength;
    std::uint32_t literalLength;
    RepeatOffsets reps;  // the repeat offsets after the step
};

// Walks the long matches of a block alongside the parser: positions only
// grow between passes, and a passed match is not looked at again.
class LongMatchCursor {
public:
    explicit LongMatchCursor(std::span<const LongMatch> matches) : m_matches(matches) {}

    // Appends the long match covering pos when it is longer than every
    // match found there.
    void offer(std::uint32_t pos, OptimalMatch* matches, std::size_t& count)
    {
        while (m_next < m_matches.size() && pos >= m_matches[m_next].position + m_matches[m_next].length)
            ++m_next;
        if (m_next == m_matches.size())
            return;
        const LongMatch& m = m_matches[m_next];
        if (pos < m.position)
            return;
        const std::uint32_t length = m.position + m.length - pos;
        if (length < 3)
            return;
        if (count == 0 || (length > matches[count - 1].length && count < kOptimalSpan)) {
            matches[count] = {m.offset + 3, length};
            ++count;
        }
    }

private:
    std::span<const LongMatch> m_matches;
    std::size_t m_next = 0;
};

template <bool Fractional>
class OptimalFinder final : public MatchFinder {
public:
    explicit OptimalFinder(const CompressionParameters& params)
        : m_table(params),
          m_firstBlockTwice(params.strategy == Strategy::btultra2),
          m_enough(std::min<std::uint32_t>(static_cast<std::uint32_t>(params.targetLength), kOptimalSpan - 1)),
          m_minMatch(params.minMatch == 3 ? 3 : 4),
          m_steps(kOptimalSpan + 2),
          m_matches(kMaxOptimalMatches + 1)
    {
    }

    void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps) override
    {
        const bool firstOfFrame = m_prices.empty() && window.blockStart == window.windowStart;
        if (m_firstBlockTwice && firstOfFrame && window.blockEnd - window.blockStart > kFixedPricesMaxBytes) {
            // A trial pass only for its statistics; its sequences, repeat
            // offsets and table entries are dropped.
            SequenceStore trial;
            RepeatOffsets trialReps = reps;
            parse(window, trial, trialReps);
            m_table.reset(window.blockStart);
        }
        parse(window, store, reps);
    }

    void shift(std::uint32_t delta) override { m_table.shift(delta); }

private:
    void parse(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps);

    OptimalMatchTable m_table;
    OptimalPrices<Fractional> m_prices;
    bool m_firstBlockTwice;
    std::uint32_t m_enough;    // a longer match is taken without pricing
    std::uint32_t m_minMatch;  // the shortest match priced
    std::vector<Step> m_steps;
    std::vector<OptimalMatch> m_matches;
};

template <bool Fractional>
void OptimalFinder<Fractional>::parse(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps)
{
    const std::uint8_t* const base = window.base;
    const std::uint32_t blockEnd = window.blockEnd;
    const std::uint32_t size = blockEnd - window.blockStart;
    m_table.beginBlock(window);
    m_prices.beginBlock(base + window.blockStart, size);
    BlockOutput out(store, reps, base + blockEnd);
    if (size <= kEndMargin) {
        out.finish(base + window.blockStart);
        return;
    }
    const std::uint32_t limit = blockEnd - kEndMargin;
    LongMatchCursor longMatches(window.longMatches);
    Step* const opt = m_steps.data();
    OptimalMatch* const matches = m_matches.data();
    OptimalPrices<Fractional>& prices = m_prices;

    std::uint32_t anchor = window.blockStart;
    // Nothing precedes the frame's first byte, so it cannot start a match.
    std::uint32_t ip = anchor + (anchor == window.windowStart ? 1 : 0);
    while (ip < limit) {
        std::uint32_t cur = 0;
        std::uint32_t lastPos = 0;
        Step last{};

        const std::uint32_t literals = ip - anchor;
        std::size_t count = m_table.collect(ip, reps, literals == 0, m_minMatch, matches);
        longMatches.offer(ip, matches, count);
        if (count == 0) {
            ++ip;
            continue;
        }
        opt[0].reps = reps;
        opt[0].matchLength = 0;
        opt[0].literalLength = literals;
        // The literals' own price is the same on every path, so only their
        // length counts (which keeps differences of lengths positive).
        opt[0].price = static_cast<int>(prices.literalLength(literals));

        if (matches[count - 1].length > m_enough) {
            last = {0, matches[count - 1].offsetValue, matches[count - 1].length, literals, {}};
            lastPos = last.literalLength + last.matchLength;
        } else {
            const std::uint32_t start = static_cast<std::uint32_t>(opt[0].price) + prices.literalLength(0);
            std::uint32_t pos = 1;
            for (; pos < m_minMatch; ++pos)
                opt[pos].price = kMaxPrice;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t withOffset = start + prices.offset(matches[i].offsetValue);
                for (; pos <= matches[i].length; ++pos) {
                    opt[pos].matchLength = pos;
                    opt[pos].offsetValue = matches[i].offsetValue;
                    opt[pos].literalLength = literals;
                    opt[pos].price = static_cast<int>(withOffset + prices.matchLength(pos));
                }
            }
            lastPos = pos - 1;

            bool takenOutright = false;
            for (cur = 1; cur <= lastPos; ++cur) {
                const std::uint32_t here = ip + cur;
                {
                    const std::uint32_t runLength = opt[cur - 1].matchLength == 0 ? opt[cur - 1].literalLength + 1 : 1;
                    const int price = opt[cur - 1].price + static_cast<int>(prices.literals(base + here - 1, 1)) +
                        static_cast<int>(prices.literalLength(runLength)) -
                        static_cast<int>(prices.literalLength(runLength - 1));
                    if (price <= opt[cur].price) {
                        opt[cur].matchLength = 0;
                        opt[cur].offsetValue = 0;
                        opt[cur].literalLength = runLength;
                        opt[cur].price = price;
                    }
                }
                // Each position's repeat offsets are fixed here, before any
                // step from it is priced: the walk back relies on them.
                if (opt[cur].matchLength != 0) {
                    opt[cur].reps = opt[cur - opt[cur].matchLength].reps;
                    updateRepeatOffsets(opt[cur].reps, opt[cur].offsetValue, opt[cur].literalLength == 0);
                } else {
                    opt[cur].reps = opt[cur - 1].reps;
                }

                if (here > limit)
                    continue;
                if (cur == lastPos)
                    break;
                // btopt skips positions that a literal reaches about as cheaply.
                if (!Fractional && opt[cur + 1].price <= opt[cur].price + static_cast<int>(kPriceOneBit / 2))
                    continue;

                const bool afterMatch = opt[cur].matchLength != 0;
                const std::uint32_t runLength = afterMatch ? 0 : opt[cur].literalLength;
                const std::uint32_t start = static_cast<std::uint32_t>(opt[cur].price) + prices.literalLength(0);
                count = m_table.collect(here, opt[cur].reps, afterMatch, m_minMatch, matches);
                longMatches.offer(here, matches, count);
                if (count == 0)
                    continue;

                const std::uint32_t longest = matches[count - 1].length;
                if (longest > m_enough || cur + longest >= kOptimalSpan) {
                    last = {0, matches[count - 1].offsetValue, longest, runLength, {}};
                    // A closing literal run goes back to the last match (or
                    // before ip, which makes this the series' first sequence).
                    cur -= opt[cur].matchLength == 0 ? opt[cur].literalLength : 0;
                    lastPos = cur + last.literalLength + last.matchLength;
                    if (cur > kOptimalSpan)
                        cur = 0;
                    takenOutright = true;
                    break;
                }

                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t offsetValue = matches[i].offsetValue;
                    const std::uint32_t withOffset = start + prices.offset(offsetValue);
                    const std::uint32_t shortest = i > 0 ? matches[i - 1].length + 1 : m_minMatch;
                    for (std::uint32_t length = matches[i].length; length >= shortest; --length) {
                        const std::uint32_t pos = cur + length;
                        const int price = static_cast<int>(withOffset + prices.matchLength(length));
                        if (pos > lastPos || price < opt[pos].price) {
                            while (lastPos < pos)
                                opt[++lastPos].price = kMaxPrice;
                            opt[pos].matchLength = length;
                            opt[pos].offsetValue = offsetValue;
                            opt[pos].literalLength = runLength;
                            opt[pos].price = price;
                        } else if (!Fractional) {
                            // Shorter ones would not do better either, mostly.
                            break;
                        }
                    }
                }
            }
            if (!takenOutright) {
                last = opt[lastPos];
                const std::uint32_t total = last.literalLength + last.matchLength;
                cur = lastPos > total ? lastPos - total : 0;
            }
        }

        // Lay the chosen path out at opt[storeStart .. storeEnd], in order.
        const std::uint32_t storeEnd = cur + 1;
        std::uint32_t storeStart = storeEnd;
        opt[storeEnd] = last;
        for (std::uint32_t at = cur; at > 0;) {
            const std::uint32_t back = opt[at].literalLength + opt[at].matchLength;
            opt[--storeStart] = opt[at];
            at = at > back ? at - back : 0;
        }
        for (std::uint32_t i = storeStart; i <= storeEnd; ++i) {
            const Step& s = opt[i];
            if (s.matchLength == 0) {
                // Only literals: the last step, which the next series continues.
                ip = anchor + s.literalLength;
                continue;
            }
            prices.record(s.literalLength, base + anchor, s.offsetValue, s.matchLength);
            out.sequence(base + anchor, s.literalLength, s.matchLength, s.offsetValue);
            anchor += s.literalLength + s.matchLength;
            ip = anchor;
        }
        prices.refresh();
    }
    out.finish(base + anchor);
}

}  // namespace

std::unique_ptr<MatchFinder> makeOptimalFinder(const CompressionParameters& params)
{
    if (params.strategy == Strategy::btopt)
        return std::make_unique<OptimalFinder<false>>(params);
    return std::make_unique<OptimalFinder<true>>(params);
}

}  // namespace ferro::codecs::zstd::detail
