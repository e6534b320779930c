// Long-distance matching for the zstd encoder: a sparse table of fingerprints
// over the whole window finds repeats far beyond the match finders' own
// tables, and hands them to the optimal parsers as candidates for each block.
#pragma once

#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ferro::codecs::zstd {

struct LdmParameters {
    bool enabled = false;
    int windowLog = 0;
    // The table has 2^hashLog entries in buckets of 2^bucketSizeLog.
    int hashLog = 0;
    int bucketSizeLog = 0;
    // Shortest match worth reporting; also the length of each fingerprint.
    int minMatch = 0;
    // About one position in 2^hashRateLog is fingerprinted.
    int hashRateLog = 0;
};

// Runs only for the optimal strategies with a window of 2^27 bytes or more.
LdmParameters ldmParameters(const CompressionParameters& params);

class LongDistanceMatcher {
public:
    explicit LongDistanceMatcher(const LdmParameters& params);
    ~LongDistanceMatcher();
    LongDistanceMatcher(const LongDistanceMatcher&) = delete;
    LongDistanceMatcher& operator=(const LongDistanceMatcher&) = delete;

    // Replaces out with the long matches of window's block (sorted, apart,
    // inside the block, their sources within the window's reach), and
    // remembers the block's fingerprints for later blocks.
    void findMatches(const BlockWindow& window, std::vector<LongMatch>& out);

    // The window buffer moved down by delta bytes.
    void shift(std::uint32_t delta);

private:
    struct Table;
    LdmParameters m_params;
    std::unique_ptr<Table> m_table;
};

}  // namespace ferro::codecs::zstd
