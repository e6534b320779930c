// The match table of the optimal parsers: a binary tree over the window's
// positions (sorted by the bytes that follow them) that gives, for one
// position, every useful match: the repeat offsets first, then matches of
// strictly increasing length from the tree.
#pragma once

#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ferro::codecs::zstd::detail {

// One match the parser may take at a position. offsetValue is coded as in a
// Sequence: 1..3 name a repeat offset as the format reads it for the literal
// length the caller said (zero or not), larger values are the offset + 3.
struct OptimalMatch {
    std::uint32_t offsetValue;
    std::uint32_t length;
};

// Room the caller keeps for one collect(): no more matches are ever returned.
inline constexpr std::size_t kMaxOptimalMatches = 4096 / 4 + 3;

class OptimalMatchTable {
public:
    explicit OptimalMatchTable(const CompressionParameters& params);
    ~OptimalMatchTable();
    OptimalMatchTable(const OptimalMatchTable&) = delete;
    OptimalMatchTable& operator=(const OptimalMatchTable&) = delete;

    // Positions before window.blockStart that were never added (the first
    // block, or after reset) are added lazily by the next collect(); of a gap
    // longer than 384 positions only the last 192 at most.
    void beginBlock(const BlockWindow& window);

    // Adds every position from the last one added up to pos to the tree,
    // then writes to out the matches at pos that are longer than
    // lengthToBeat - 1 (at least 1), shortest first, and returns how many.
    // Matches reach no further back than the window allows and end by
    // window.blockEnd; pos + 8 <= window.blockEnd. A repeat offset longer than
    // the parameters' target length, a match over 4096 bytes or one reaching
    // blockEnd ends the search (it is the last one written). Positions inside
    // a long match found earlier (up to 8 bytes before its end) are skipped:
    // they get no matches at all.
    std::size_t collect(std::uint32_t pos, const RepeatOffsets& reps, bool noLiterals, std::uint32_t lengthToBeat,
                        OptimalMatch* out);

    // Forgets every position added so far; the next position added is next,
    // and no match reaches below it. The last beginBlock's window is used to
    // find what to forget.
    void reset(std::uint32_t next);

    // The window buffer moved down by delta bytes.
    void shift(std::uint32_t delta);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace ferro::codecs::zstd::detail
