// The double-fast strategy of the zstd encoder (levels 3 and 4): a table
// keyed by 8-byte prefixes finds long matches, a second one keyed by the
// minimum-match prefix finds short ones, and a short hit is upgraded when the
// next position has a long match. The step grows while nothing matches.
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <utility>
#include <vector>

namespace ferro::codecs::zstd::detail {

namespace {

// Every this many bytes without a match the step grows by one.
constexpr std::ptrdiff_t kStepGrowthBytes = 256;

// Both tables outlive a block, so later blocks can match into earlier ones. Entries are positions
// counted from window.base and serve only as hints: run() checks the range and compares the bytes
// before using one.
class DoubleFastFinder final : public MatchFinder {
public:
    explicit DoubleFastFinder(const CompressionParameters& params)
        : m_longLog(params.hashLog),
          m_shortLog(params.chainLog),
          m_minMatch(params.minMatch),
          m_long(std::size_t{1} << params.hashLog),
          m_short(std::size_t{1} << params.chainLog)
    {
    }

    void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps) override
    {
        // The generic lambda receives the prefix length as a type, so run() is compiled once per
        // length; a minMatch of 8 uses the 7-byte version.
        withMinMatch(m_minMatch, [&](auto m) { run<decltype(m)::value>(window, store, reps); });
    }

    void shift(std::uint32_t delta) override
    {
        // Both tables must drop by the same delta, since run() measures their entries against one
        // base.
        shiftPositions(m_long.data(), m_long.size(), delta);
        shiftPositions(m_short.data(), m_short.size(), delta);
    }

private:
    template <int M>
    void run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps);

    // hashLog sizes the long table and chainLog the short one; hashing must use the same logs, or
    // indexes would leave the tables.
    int m_longLog;
    int m_shortLog;
    int m_minMatch;
    ZeroedTable<std::uint32_t> m_long;
    ZeroedTable<std::uint32_t> m_short;
};

template <int M>
void DoubleFastFinder::run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps)
{
    const std::uint8_t* const base = window.base;
    const std::uint8_t* const blockBegin = base + window.blockStart;
    const std::uint8_t* const end = base + window.blockEnd;
    // Blocks under 16 bytes become literals only; the tables and the repeat offsets stay
    // untouched.
    if (window.blockEnd - window.blockStart < 2 * kHashReadBytes) {
        BlockOutput(store, reps, end).finish(blockBegin);
        return;
    }

    std::uint32_t* const longTable = m_long.data();
    std::uint32_t* const shortTable = m_short.data();
    const int longLog = m_longLog;
    const int shortLog = m_shortLog;
    const std::uint32_t lowest = lowestMatchIndex(window);
    const std::uint8_t* const lowestPtr = base + lowest;
    const std::uint8_t* const hashLimit = end - kHashReadBytes;

    const std::uint8_t* anchor = blockBegin;
    BlockOutput out(store, reps, end);
    // These are working copies, where 0 disables an offset; out.sequence() updates reps
    // separately, and the two must stay in step for offset value 1 to decode correctly.
    auto [ip, rep1, rep2] = searchStart(window, reps, lowest);

    for (;;) {
        std::size_t step = 1;
        const std::uint8_t* nextGrowth = ip + kStepGrowthBytes;
        const std::uint8_t* ip1 = ip + 1;
        if (ip1 > hashLimit)
            break;

        // Read before the loop overwrites the slot with ip itself; later rounds inherit the pair
        // from the lookup made for ip1.
        std::size_t longHash = hashAt<8>(ip, longLog);
        std::uint32_t longCandidate = longTable[longHash];
        std::size_t nextLongHash = 0;
        std::uint32_t nextLongCandidate = 0;
        std::uint32_t searchIndex;
        const std::uint8_t* match = nullptr;
        std::size_t matchLength = 0;
        // 0: nothing, 1: repeat offset 1 at ip + 1, 2: a new offset
        int hit = 0;

        do {
            const std::size_t shortHash = hashAt<M>(ip, shortLog);
            const std::uint32_t shortCandidate = shortTable[shortHash];
            searchIndex = static_cast<std::uint32_t>(ip - base);
            longTable[longHash] = searchIndex;
            shortTable[shortHash] = searchIndex;

            // With rep1 at 0 the load compares ip + 1 with itself, so the rep1 > 0 test must mask
            // the result. Testing one byte ahead guarantees a literal, without which offset value
            // 1 would mean the second offset.
            if ((rep1 > 0) & (load32(ip + 1 - rep1) == load32(ip + 1))) {
                ++ip;
                matchLength = 4 + countMatch(ip + 4, ip + 4 - rep1, end);
                hit = 1;
                break;
            }

            // Computed ahead of both match tests because any new-offset hit may store ip1 under
            // this hash below.
            nextLongHash = hashAt<8>(ip1, longLog);
            if (longCandidate >= lowest && load64(base + longCandidate) == load64(ip)) {
                match = base + longCandidate;
                matchLength = 8 + countMatch(ip + 8, match + 8, end);
                hit = 2;
                break;
            }

            nextLongCandidate = longTable[nextLongHash];
            if (shortCandidate >= lowest && load32(base + shortCandidate) == load32(ip)) {
                // A short match; the next position may offer a long one.
                match = base + shortCandidate;
                matchLength = 4 + countMatch(ip + 4, match + 4, end);
                if (nextLongCandidate > lowest && load64(base + nextLongCandidate) == load64(ip1)) {
                    const std::size_t nextLength = 8 + countMatch(ip1 + 8, base + nextLongCandidate + 8, end);
                    if (nextLength > matchLength) {
                        ip = ip1;
                        match = base + nextLongCandidate;
                        matchLength = nextLength;
                    }
                }
                hit = 2;
                break;
            }

            // From ip = 1000 the first growth comes when ip1 reaches 1256: the step becomes 2 and
            // the next threshold 1512.
            if (ip1 >= nextGrowth) {
                ++step;
                nextGrowth += kStepGrowthBytes;
            }
            ip = ip1;
            // Leaves with hit still 0 when the next ip1 would pass hashLimit, where hashing would
            // read beyond the block.
            if (hashLimit - ip < static_cast<std::ptrdiff_t>(step))
                break;
            ip1 = ip + step;
            longHash = nextLongHash;
            longCandidate = nextLongCandidate;
        } while (true);

        if (hit == 0)
            break;

        if (hit == 1) {
            out.sequence(anchor, static_cast<std::size_t>(ip - anchor), matchLength, 1);
        } else {
            // Takes pending literals into the match, but never past anchor, whose earlier bytes
            // are already emitted, nor below the window. Both pointers move together, so the
            // distance is unchanged.
            while (ip > anchor && match > lowestPtr && ip[-1] == match[-1]) {
                --ip;
                --match;
                ++matchLength;
            }
            rep2 = rep1;
            rep1 = static_cast<std::uint32_t>(ip - match);
            // ip1 lies before where searching resumes only when the step is short.
            if (step < 4)
                longTable[nextLongHash] = static_cast<std::uint32_t>(ip1 - base);
            // Values 1 to 3 are repeat codes, so a distance of 100 is sent as 103.
            out.sequence(anchor, static_cast<std::size_t>(ip - anchor), matchLength, rep1 + 3);
        }
        ip += matchLength;
        anchor = ip;

        if (ip <= hashLimit) {
            // searchIndex still holds the probed position, whatever ip did since. A match ends at
            // least 4 bytes after it, so this position lies inside and can be hashed.
            const std::uint32_t inside = searchIndex + 2;
            longTable[hashAt<8>(base + inside, longLog)] = inside;
            longTable[hashAt<8>(ip - 2, longLog)] = static_cast<std::uint32_t>(ip - 2 - base);
            shortTable[hashAt<M>(base + inside, shortLog)] = inside;
            shortTable[hashAt<M>(ip - 1, shortLog)] = static_cast<std::uint32_t>(ip - 1 - base);

            // Here ip equals anchor, so there are no literals and offset value 1 selects the
            // second offset. The decoder then exchanges its first two offsets, which the swap
            // mirrors.
            while (rep2 > 0 && ip <= hashLimit && load32(ip) == load32(ip - rep2)) {
                const std::size_t length = 4 + countMatch(ip + 4, ip + 4 - rep2, end);
                std::swap(rep1, rep2);
                const std::uint32_t index = static_cast<std::uint32_t>(ip - base);
                shortTable[hashAt<M>(ip, shortLog)] = index;
                longTable[hashAt<8>(ip, longLog)] = index;
                out.sequence(anchor, 0, length, 1);
                ip += length;
                anchor = ip;
            }
        }
    }

    // Needed even when nothing matched: it emits the remaining literals and trims the spare room.
    out.finish(anchor);
}

}  // namespace

std::unique_ptr<MatchFinder> makeDoubleFastFinder(const CompressionParameters& params)
{
    return std::make_unique<DoubleFastFinder>(params);
}

}  // namespace ferro::codecs::zstd::detail
