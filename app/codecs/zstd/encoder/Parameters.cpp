// The zstd encoder's per-level parameter tables and their adjustment to the
// input length: small inputs get a window no larger than themselves and hash
// and chain tables no larger than that window needs.
#include "codecs/zstd/encoder/Parameters.h"

#include <algorithm>
#include <array>

namespace ferro::codecs::zstd {

namespace {

// One level's settings for one range of input sizes. The tables fill it by position, so the order
// of the fields is part of their meaning: swapping two would still compile and silently mix up the
// values.
struct Row {
    std::uint8_t windowLog;
    std::uint8_t chainLog;
    std::uint8_t hashLog;
    std::uint8_t searchLog;
    std::uint8_t minMatch;
    // Wider than the other fields because the highest levels store 999, which does not fit in 8
    // bits.
    std::uint16_t targetLength;
    Strategy strategy;
};

using S = Strategy;
using Table = std::array<Row, kMaxLevel + 1>;

// Row 0 is the base of the negative levels; rows 1..22 are the levels.
// Inputs above 256 KiB.
// clang-format off
constexpr Table kLargeInputs{{
    {19, 12, 13, 1, 6, 1, S::fast},
    {19, 13, 14, 1, 7, 0, S::fast},
    {20, 15, 16, 1, 6, 0, S::fast},
    {21, 16, 17, 1, 5, 0, S::doubleFast},
    {21, 18, 18, 1, 5, 0, S::doubleFast},
    {21, 18, 19, 3, 5, 64, S::greedy},
    {21, 18, 19, 3, 5, 64, S::lazy},
    {21, 19, 20, 4, 5, 96, S::lazy},
    {21, 19, 20, 4, 5, 128, S::lazy2},
    {22, 20, 21, 4, 5, 128, S::lazy2},
    {22, 21, 22, 5, 5, 192, S::lazy2},
    {22, 21, 22, 6, 5, 256, S::lazy2},
    {22, 22, 23, 6, 5, 512, S::lazy2},
    {22, 22, 22, 4, 5, 32, S::btlazy2},
    {22, 22, 23, 5, 5, 32, S::btlazy2},
    {22, 23, 23, 6, 5, 32, S::btlazy2},
    {22, 22, 22, 5, 5, 48, S::btopt},
    {23, 23, 22, 5, 4, 64, S::btopt},
    {23, 23, 22, 6, 3, 64, S::btultra},
    {23, 24, 22, 7, 3, 256, S::btultra2},
    {25, 25, 23, 7, 3, 256, S::btultra2},
    {26, 26, 24, 7, 3, 512, S::btultra2},
    {27, 27, 25, 9, 3, 999, S::btultra2},
}};
// clang-format on

// 128 KiB < n <= 256 KiB.
// clang-format off
constexpr Table kUpTo256KiB{{
    {18, 12, 13, 1, 5, 1, S::fast},
    {18, 13, 14, 1, 6, 0, S::fast},
    {18, 14, 14, 1, 5, 0, S::doubleFast},
    {18, 16, 16, 1, 4, 0, S::doubleFast},
    {18, 16, 17, 3, 5, 2, S::greedy},
    {18, 17, 18, 5, 5, 2, S::greedy},
    {18, 18, 19, 3, 5, 4, S::lazy},
    {18, 18, 19, 4, 4, 4, S::lazy},
    {18, 18, 19, 4, 4, 8, S::lazy2},
    {18, 18, 19, 5, 4, 8, S::lazy2},
    {18, 18, 19, 6, 4, 8, S::lazy2},
    {18, 18, 19, 5, 4, 12, S::btlazy2},
    {18, 19, 19, 7, 4, 12, S::btlazy2},
    {18, 18, 19, 4, 4, 16, S::btopt},
    {18, 18, 19, 4, 3, 32, S::btopt},
    {18, 18, 19, 6, 3, 128, S::btopt},
    {18, 19, 19, 6, 3, 128, S::btultra},
    {18, 19, 19, 8, 3, 256, S::btultra},
    {18, 19, 19, 6, 3, 128, S::btultra2},
    {18, 19, 19, 8, 3, 256, S::btultra2},
    {18, 19, 19, 10, 3, 512, S::btultra2},
    {18, 19, 19, 12, 3, 512, S::btultra2},
    {18, 19, 19, 13, 3, 999, S::btultra2},
}};
// clang-format on

// 16 KiB < n <= 128 KiB.
// clang-format off
constexpr Table kUpTo128KiB{{
    {17, 12, 12, 1, 5, 1, S::fast},
    {17, 12, 13, 1, 6, 0, S::fast},
    {17, 13, 15, 1, 5, 0, S::fast},
    {17, 15, 16, 2, 5, 0, S::doubleFast},
    {17, 17, 17, 2, 4, 0, S::doubleFast},
    {17, 16, 17, 3, 4, 2, S::greedy},
    {17, 16, 17, 3, 4, 4, S::lazy},
    {17, 16, 17, 3, 4, 8, S::lazy2},
    {17, 16, 17, 4, 4, 8, S::lazy2},
    {17, 16, 17, 5, 4, 8, S::lazy2},
    {17, 16, 17, 6, 4, 8, S::lazy2},
    {17, 17, 17, 5, 4, 8, S::btlazy2},
    {17, 18, 17, 7, 4, 12, S::btlazy2},
    {17, 18, 17, 3, 4, 12, S::btopt},
    {17, 18, 17, 4, 3, 32, S::btopt},
    {17, 18, 17, 6, 3, 256, S::btopt},
    {17, 18, 17, 6, 3, 128, S::btultra},
    {17, 18, 17, 8, 3, 256, S::btultra},
    {17, 18, 17, 10, 3, 512, S::btultra},
    {17, 18, 17, 5, 3, 256, S::btultra2},
    {17, 18, 17, 7, 3, 512, S::btultra2},
    {17, 18, 17, 9, 3, 512, S::btultra2},
    {17, 18, 17, 11, 3, 999, S::btultra2},
}};
// clang-format on

// n <= 16 KiB.
// clang-format off
constexpr Table kUpTo16KiB{{
    {14, 12, 13, 1, 5, 1, S::fast},
    {14, 14, 15, 1, 5, 0, S::fast},
    {14, 14, 15, 1, 4, 0, S::fast},
    {14, 14, 15, 2, 4, 0, S::doubleFast},
    {14, 14, 14, 4, 4, 2, S::greedy},
    {14, 14, 14, 3, 4, 4, S::lazy},
    {14, 14, 14, 4, 4, 8, S::lazy2},
    {14, 14, 14, 6, 4, 8, S::lazy2},
    {14, 14, 14, 8, 4, 8, S::lazy2},
    {14, 15, 14, 5, 4, 8, S::btlazy2},
    {14, 15, 14, 9, 4, 8, S::btlazy2},
    {14, 15, 14, 3, 4, 12, S::btopt},
    {14, 15, 14, 4, 3, 24, S::btopt},
    {14, 15, 14, 5, 3, 32, S::btultra},
    {14, 15, 15, 6, 3, 64, S::btultra},
    {14, 15, 15, 7, 3, 256, S::btultra},
    {14, 15, 15, 5, 3, 48, S::btultra2},
    {14, 15, 15, 6, 3, 128, S::btultra2},
    {14, 15, 15, 7, 3, 256, S::btultra2},
    {14, 15, 15, 8, 3, 256, S::btultra2},
    {14, 15, 15, 8, 3, 512, S::btultra2},
    {14, 15, 15, 9, 3, 512, S::btultra2},
    {14, 15, 15, 10, 3, 999, S::btultra2},
}};
// clang-format on

const Table& tableFor(std::uint64_t inputSize)
{
    // The tests run from the largest bound down, and each one relies on the earlier ones having
    // failed. The bounds are exclusive: 262144 bytes exactly still gets kUpTo256KiB, and 262145
    // gets kLargeInputs.
    if (inputSize > 262144)
        return kLargeInputs;
    if (inputSize > 131072)
        return kUpTo256KiB;
    if (inputSize > 16384)
        return kUpTo128KiB;
    return kUpTo16KiB;
}

// What each strategy implies beyond the table row, indexed by Strategy.
struct StrategyTraits {
    // Strategies can share a family, as lazy and lazy2 share 3; depth then tells them apart. Depth
    // alone is ambiguous, since fast and btopt both have 0.
    int finderFamily;
    int depth;
    int minGainLog;
};

// Rows must stay in the order of the enum's values. The size follows btultra2, so a strategy added
// after it needs the bound changed too, and a row left out would be zero-filled without an error.
constexpr std::array<StrategyTraits, static_cast<int>(Strategy::btultra2) + 1> kStrategyTraits{{
    {0, 0, 6},  // fast
    {1, 0, 6},  // doubleFast
    {2, 0, 6},  // greedy
    {3, 1, 6},  // lazy
    {3, 2, 6},  // lazy2
    {4, 2, 6},  // btlazy2
    {5, 0, 6},  // btopt
    {5, 2, 7},  // btultra
    {5, 3, 8},  // btultra2
}};

// The smallest j in 6..31 with 2^j >= n.
int inputLog(std::uint64_t n)
{
    // 1000 and 1024 both give 10, 1025 gives 11, and 0 gives 6. Above 2^31 the loop stops at 31,
    // so there the result no longer covers n.
    int j = 6;
    while (j < 31 && (std::uint64_t{1} << j) < n)
        ++j;
    return j;
}

bool usesBinaryTree(Strategy s)
{
    // Relies on the enum's order: btlazy2 and the strategies after it are the ones that search a
    // tree.
    return s >= Strategy::btlazy2;
}

}  // namespace

int CompressionParameters::finderFamily() const
{
    return kStrategyTraits[static_cast<int>(strategy)].finderFamily;
}

int CompressionParameters::depth() const
{
    return kStrategyTraits[static_cast<int>(strategy)].depth;
}

int CompressionParameters::minGainLog() const
{
    return kStrategyTraits[static_cast<int>(strategy)].minGainLog;
}

int clampLevel(int level)
{
    // Has to come before the clamp: 0 lies inside the valid range and would pass through
    // unchanged. The result is therefore never 0.
    if (level == 0)
        return kDefaultLevel;
    return std::clamp(level, kMinLevel, kMaxLevel);
}

CompressionParameters compressionParameters(int level, std::uint64_t inputSize)
{
    // Clamping first keeps the row index below within 0..22; negative levels share row 0.
    level = clampLevel(level);
    const Row& row = tableFor(inputSize)[level >= 1 ? level : 0];

    // Level 3 with 1000 bytes reads the row {14, 14, 15, ...}; inputLog gives 10, so w is 10,
    // hashLog 11 and chainLog 10.
    const int w = std::min<int>(row.windowLog, inputLog(inputSize));
    CompressionParameters p;
    // The format allows no window below 1 KiB. Only windowLog is raised: the table sizes below use
    // the unraised w, so 100 bytes at level 3 give windowLog 10 but hashLog 8 and chainLog 7.
    p.windowLog = std::max(w, 10);
    p.hashLog = std::min<int>(row.hashLog, w + 1);
    // A tree holds two links per position, so covering 2^w positions takes 2^(w + 1) entries; a
    // plain chain holds one.
    p.chainLog = std::min<int>(row.chainLog, usesBinaryTree(row.strategy) ? w + 1 : w);
    p.searchLog = row.searchLog;
    p.minMatch = row.minMatch;
    // Level -5 becomes 5, replacing row 0's own value. Row 0 is always fast, so this positive
    // value also makes literalCompressionDisabled() true; the fast rows of levels 1 and 2 hold 0
    // and leave it false.
    p.targetLength = level < 1 ? -level : row.targetLength;
    // The same level can change strategy with the input size: level 2 is doubleFast between 128
    // and 256 KiB but fast in the other tables.
    p.strategy = row.strategy;
    return p;
}

}  // namespace ferro::codecs::zstd
