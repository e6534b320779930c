// The optimal parsers' binary-tree match table.
#include "codecs/zstd/OptimalMatches.h"

#include "codecs/zstd/MatchFinderCommon.h"

namespace ferro::codecs::zstd::detail {

// Stand-in until the tree lands: the repeat offsets only.
struct OptimalMatchTable::State {
    CompressionParameters params;
    BlockWindow window;
};

OptimalMatchTable::OptimalMatchTable(const CompressionParameters& params) : m_state(std::make_unique<State>())
{
    m_state->params = params;
}

OptimalMatchTable::~OptimalMatchTable() = default;

void OptimalMatchTable::beginBlock(const BlockWindow& window)
{
    // collect reads this copy, so beginBlock must come before it for each block.
    m_state->window = window;
}

std::size_t OptimalMatchTable::collect(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals,
                                       std::uint32_t lengthToBeat, OptimalMatch* out)
{
    const BlockWindow& w = m_state->window;
    // The lowest position a match may start at: with windowStart 0, windowSize 1000 and pos 1500
    // it is 500.
    const std::uint32_t low = pos - w.windowStart > w.windowSize ? pos - w.windowSize : w.windowStart;
    std::size_t count = 0;
    // A match as long as lengthToBeat still counts; the value must be at least 1, as 0 would wrap
    // and reject everything.
    std::uint32_t best = lengthToBeat - 1;
    // Without literals the codes shift by one: reps[1], reps[2], then reps[0] - 1, which is 0 and
    // skipped when reps[0] is 1.
    for (std::uint32_t code = noLiterals ? 1 : 0; code < (noLiterals ? 4u : 3u); ++code) {
        const std::uint32_t offset = code == 3 ? reps[0] - 1 : reps[code];
        if (offset == 0 || offset > pos - low)
            continue;
        const std::size_t length = countMatch(w.base + pos, w.base + pos - offset, w.base + w.blockEnd);
        if (length > best && length >= 3) {
            best = static_cast<std::uint32_t>(length);
            // Stores offset values 1 to 3 in either case, with strictly growing lengths, so `out`
            // needs room for three entries.
            out[count++] = {code + 1 - (noLiterals ? 1u : 0u), best};
        }
    }
    return count;
}

void OptimalMatchTable::reset(std::uint32_t) {}

void OptimalMatchTable::shift(std::uint32_t) {}

}  // namespace ferro::codecs::zstd::detail
