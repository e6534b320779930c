// Compression parameters of the zstd encoder: the per-level tables and their
// adjustment to the input size, shared by the frame writer and the match finders.
#pragma once

#include <cstdint>

namespace ferro::codecs::zstd {

enum class Strategy : int {
    fast = 0,
    doubleFast = 1,
    greedy = 2,
    lazy = 3,
    lazy2 = 4,
    btlazy2 = 5,
    btopt = 6,
    btultra = 7,
    btultra2 = 8,
};

inline constexpr int kMinLevel = -131072;
inline constexpr int kMaxLevel = 22;
inline constexpr int kDefaultLevel = 3;

struct CompressionParameters {
    int windowLog = 0;
    int chainLog = 0;
    int hashLog = 0;
    int searchLog = 0;
    int minMatch = 0;
    int targetLength = 0;  // for negative levels: the fast strategy's acceleration
    Strategy strategy = Strategy::fast;

    // fast 0, double-fast 1, greedy 2, lazy and lazy2 3, binary-tree lazy2 4, optimal 5
    int finderFamily() const;
    // greedy 0, lazy 1, lazy2 2, binary-tree lazy2 2, btopt 0, btultra 2, btultra2 3, others 0
    int depth() const;
    // Huffman and raw-block thresholds: 6, or 7 for btultra and 8 for btultra2.
    int minGainLog() const;
    // Literal compression is off for the fast strategy with an acceleration (negative levels).
    bool literalCompressionDisabled() const { return strategy == Strategy::fast && targetLength > 0; }
};

// Below -131072 becomes -131072, 0 becomes 3, above 22 becomes 22.
int clampLevel(int level);

// The parameters for a (clamped) level and the number of bytes the frame holds.
CompressionParameters compressionParameters(int level, std::uint64_t inputSize);

}  // namespace ferro::codecs::zstd
