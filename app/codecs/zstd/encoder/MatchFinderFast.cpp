// The fast strategy of the zstd encoder (level 1, 2 and the negative levels):
// one hash table of the most recent position per hash, probed two positions
// at a time with a step that grows while nothing matches. The two positions
// of a pair are interleaved (hash, table read, compare) so that their memory
// latencies overlap; this loop is what the ZIP writer spends its time in.
#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <utility>
#include <vector>

namespace ferro::codecs::zstd::detail {

namespace {

// Every this many bytes without a match the probing step grows by one.
constexpr std::ptrdiff_t kStepGrowthBytes = 128;

class FastFinder final : public MatchFinder {
public:
    explicit FastFinder(const CompressionParameters& params)
        : m_hashLog(params.hashLog),
          m_minMatch(params.minMatch),
          // The target length is the negative levels' acceleration.
          m_stepSize(static_cast<std::size_t>(params.targetLength) + (params.targetLength == 0 ? 1 : 0) + 1),
          m_table(std::size_t{1} << params.hashLog)
    {
    }

    void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps) override
    {
        withMinMatch(m_minMatch, [&](auto m) { run<decltype(m)::value>(window, store, reps); });
    }

    void shift(std::uint32_t delta) override { shiftPositions(m_table.data(), m_table.size(), delta); }

private:
    template <int M>
    void run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps);

    int m_hashLog;
    int m_minMatch;
    std::size_t m_stepSize;
    ZeroedTable<std::uint32_t> m_table;
};

template <int M>
void FastFinder::run(const BlockWindow& window, SequenceStore& store, RepeatOffsets& reps)
{
    const std::uint8_t* const base = window.base;
    const std::uint8_t* const blockBegin = base + window.blockStart;
    const std::uint8_t* const end = base + window.blockEnd;
    if (window.blockEnd - window.blockStart < 2 * kHashReadBytes) {
        BlockOutput(store, reps, end).finish(blockBegin);
        return;
    }

    std::uint32_t* const table = m_table.data();
    const int hashLog = m_hashLog;
    const std::uint32_t lowest = lowestMatchIndex(window);
    const std::uint8_t* const lowestPtr = base + lowest;
    const std::uint8_t* const hashLimit = end - kHashReadBytes;  // last position that may be hashed

    const std::uint8_t* anchor = blockBegin;
    BlockOutput out(store, reps, end);
    auto [ip0, rep1, rep2] = searchStart(window, reps, lowest);

    for (;;) {
        // (Re)start the probing at ip0 with the initial step.
        std::size_t step = m_stepSize;
        if (hashLimit - ip0 <= static_cast<std::ptrdiff_t>(step + 1))
            break;
        const std::uint8_t* nextGrowth = ip0 + kStepGrowthBytes;
        const std::uint8_t* ip1 = ip0 + 1;
        const std::uint8_t* ip2 = ip0 + step;
        const std::uint8_t* ip3 = ip2 + 1;

        std::size_t hash0 = hashAt<M>(ip0, hashLog);
        std::size_t hash1 = hashAt<M>(ip1, hashLog);
        std::uint32_t candidate = table[hash0];
        std::uint32_t searchIndex;  // where the probing stood when the match turned up
        enum class Hit { none, repeat, fresh } hit = Hit::none;

        do {
            // First position of the pair, with repeat offset 1 one step ahead.
            const std::uint32_t repValue = load32(ip2 - rep1);
            searchIndex = static_cast<std::uint32_t>(ip0 - base);
            table[hash0] = searchIndex;
            if ((load32(ip2) == repValue) & (rep1 > 0)) {
                table[hash1] = static_cast<std::uint32_t>(ip1 - base);
                ip0 = ip2;
                hit = Hit::repeat;
                break;
            }
            if (candidate >= lowest && load32(base + candidate) == load32(ip0)) {
                table[hash1] = static_cast<std::uint32_t>(ip1 - base);
                hit = Hit::fresh;
                break;
            }
            candidate = table[hash1];
            hash0 = hash1;
            hash1 = hashAt<M>(ip2, hashLog);
            ip0 = ip1;
            ip1 = ip2;
            ip2 = ip3;

            // Second position of the pair.
            searchIndex = static_cast<std::uint32_t>(ip0 - base);
            table[hash0] = searchIndex;
            if (candidate >= lowest && load32(base + candidate) == load32(ip0)) {
                // Searching resumes at least 4 bytes on; ip1 is worth keeping only below that.
                if (step <= 4)
                    table[hash1] = static_cast<std::uint32_t>(ip1 - base);
                hit = Hit::fresh;
                break;
            }
            candidate = table[hash1];
            hash0 = hash1;
            hash1 = hashAt<M>(ip2, hashLog);
            ip0 = ip1;
            ip1 = ip2;
            if (hashLimit - ip0 <= static_cast<std::ptrdiff_t>(step + 1))
                break;
            ip2 = ip0 + step;
            ip3 = ip1 + step;
            if (ip2 >= nextGrowth) {
                ++step;
                nextGrowth += kStepGrowthBytes;
            }
        } while (true);

        if (hit == Hit::none)
            break;

        const std::uint8_t* match;
        std::size_t matchLength;
        std::uint32_t offsetValue;
        if (hit == Hit::repeat) {
            // ip0 is at least one byte past the anchor here, so one byte back is free.
            match = ip0 - rep1;
            const std::size_t back = ip0[-1] == match[-1] ? 1 : 0;
            ip0 -= back;
            match -= back;
            matchLength = 4 + back;
            offsetValue = 1;
        } else {
            match = base + candidate;
            rep2 = rep1;
            rep1 = static_cast<std::uint32_t>(ip0 - match);
            offsetValue = rep1 + 3;
            matchLength = 4;
            while (ip0 > anchor && match > lowestPtr && ip0[-1] == match[-1]) {
                --ip0;
                --match;
                ++matchLength;
            }
        }
        matchLength += countMatch(ip0 + matchLength, match + matchLength, end);
        out.sequence(anchor, static_cast<std::size_t>(ip0 - anchor), matchLength, offsetValue);
        ip0 += matchLength;
        anchor = ip0;

        if (ip0 <= hashLimit) {
            // Two positions inside the match keep the table fresh for what follows.
            table[hashAt<M>(base + searchIndex + 2, hashLog)] = searchIndex + 2;
            table[hashAt<M>(ip0 - 2, hashLog)] = static_cast<std::uint32_t>(ip0 - 2 - base);
            // Runs that continue at the second most recent offset cost almost nothing.
            while (rep2 > 0 && ip0 <= hashLimit && load32(ip0) == load32(ip0 - rep2)) {
                const std::size_t length = 4 + countMatch(ip0 + 4, ip0 + 4 - rep2, end);
                std::swap(rep1, rep2);
                table[hashAt<M>(ip0, hashLog)] = static_cast<std::uint32_t>(ip0 - base);
                out.sequence(anchor, 0, length, 1);
                ip0 += length;
                anchor = ip0;
            }
        }
    }

    out.finish(anchor);
}

}  // namespace

std::unique_ptr<MatchFinder> makeFastFinder(const CompressionParameters& params)
{
    return std::make_unique<FastFinder>(params);
}

}  // namespace ferro::codecs::zstd::detail
