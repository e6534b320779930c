// The zstd encoder's parameter derivation, match finders and block splitter.
// Every finder's output is replayed here with the format's repeat-offset rules
// (written independently of the encoder's) and must give the block back, with
// every match inside the window and the finder's repeat offsets equal to the
// decoder's.
#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/OptimalMatches.h"

#include "SeededSamples.h"
#include "ZstdReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ferro::codecs::zstd;

namespace {

using Bytes = std::vector<std::uint8_t>;
using ferro::testing::randomBytes;
using ferro::testing::zstd::applyOffset;
using ferro::testing::zstd::Replay;
using ferro::testing::zstd::replayBlock;

// ---------------------------------------------------------------- inputs

Bytes textLike(std::size_t n, unsigned seed)
{
    static const char* const words[] = {
        "the ",   "lock ",   "file ",   "password ", "archive ",  "of ",  "and ",  "a ",          "zstd ", "window ",
        "block ", "match\n", "offset ", "literal ",  "sequence ", "(x) ", "{\n  ", "return 0;\n", "int ",  "  "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes repeatedLine(std::size_t copies)
{
    const std::string line = "2026-12-16 00:00:00 INFO request served 200\n";
    Bytes out;
    for (std::size_t i = 0; i < copies; ++i)
        out.insert(out.end(), line.begin(), line.end());
    return out;
}

// Text, then noise, then text again far back, then short-period runs: matches
// at every distance and repeat offsets that go stale.
Bytes mixed(unsigned seed)
{
    Bytes out = textLike(70000, seed);
    const Bytes noise = randomBytes(40000, seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), out.begin() + 1000, out.begin() + 60000);
    for (int period = 1; period <= 9; ++period)
        for (int i = 0; i < 3000; ++i)
            out.push_back(static_cast<std::uint8_t>('a' + i % period));
    const Bytes tail = textLike(30000, seed + 2);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// ---------------------------------------------------------------- replay

using RunOptions = ferro::testing::zstd::FinderRun;

Replay runFinder(MatchFinder& finder, const CompressionParameters& params, const Bytes& data, const RunOptions& options,
                 const std::string& name)
{
    return ferro::testing::zstd::replayFinder(finder, params.windowLog, data, options, name);
}

Replay runFinder(const CompressionParameters& params, const Bytes& data, const RunOptions& options,
                 const std::string& name)
{
    auto finder = makeMatchFinder(params);
    return runFinder(*finder, params, data, options, name);
}

// Asks the optimal parsers' match table about every position in order, as
// those parsers do, checks every answer against the bytes, and parses
// greedily on the longest match so the output can be replayed.
class TableProbe final : public MatchFinder {
public:
    explicit TableProbe(const CompressionParameters& params)
        : m_table(params),
          m_minMatch(static_cast<std::uint32_t>(std::max(params.minMatch, 3))),
          m_targetLength(static_cast<std::uint32_t>(params.targetLength))
    {
    }

    void findSequences(const BlockWindow& w, SequenceStore& store, RepeatOffsets& reps) override
    {
        m_table.beginBlock(w);
        std::vector<detail::OptimalMatch> out(detail::kMaxOptimalMatches);
        std::uint32_t anchor = w.blockStart;
        for (std::uint32_t pos = w.blockStart; pos + 8 <= w.blockEnd; ++pos) {
            const bool noLiterals = pos == anchor;
            const std::size_t n = m_table.collect(pos, reps, noLiterals, m_minMatch, out.data());
            const std::uint32_t low = std::max(w.windowStart, pos > w.windowSize ? pos - w.windowSize : 0);
            std::uint32_t previous = m_minMatch - 1;
            for (std::size_t i = 0; i < n; ++i) {
                RepeatOffsets scratch = reps;
                const std::uint32_t offset = applyOffset(scratch, out[i].offsetValue, noLiterals);
                const std::uint32_t length = out[i].length;
                ASSERT_GT(length, previous) << "lengths must grow, at " << pos;
                ASSERT_GE(offset, 1u) << pos;
                ASSERT_LE(offset, pos - low) << "beyond the window at " << pos;
                ASSERT_LE(pos + length, w.blockEnd) << pos;
                ASSERT_EQ(std::memcmp(w.base + pos, w.base + pos - offset, length), 0)
                    << "not a match: " << length << " bytes at offset " << offset << ", position " << pos;
                previous = length;
            }
            if (n == 0)
                continue;
            const detail::OptimalMatch& m = out[n - 1];
            if (pos >= anchor) {
                store.literals.insert(store.literals.end(), w.base + anchor, w.base + pos);
                store.sequences.push_back({pos - anchor, m.length, m.offsetValue});
                applyOffset(reps, m.offsetValue, noLiterals);
                anchor = pos + m.length;
            }
            // The parsers take a match this long at once and go on after it.
            if (m.length > m_targetLength)
                pos = std::max(pos, pos + m.length - 1);
        }
        store.literals.insert(store.literals.end(), w.base + anchor, w.base + w.blockEnd);
    }

    void shift(std::uint32_t delta) override { m_table.shift(delta); }

private:
    detail::OptimalMatchTable m_table;
    std::uint32_t m_minMatch;
    std::uint32_t m_targetLength;
};

const int kLevels[] = {-131072, -50, -5, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16, 19, 22};

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputs()
{
    std::vector<Input> v;
    v.push_back({"text", textLike(300000, 1)});
    v.push_back({"random", randomBytes(150000, 2)});
    v.push_back({"zeros", Bytes(300000, 0)});
    v.push_back({"line", repeatedLine(6000)});
    v.push_back({"mixed", mixed(3)});
    v.push_back({"tiny", textLike(40, 4)});
    return v;
}

// ---------------------------------------------------------------- tests

TEST(ZstdParameters, DerivedFromLevelAndInputLength)
{
    struct Case {
        int level;
        std::uint64_t n;
        int windowLog, chainLog, hashLog, searchLog, minMatch, targetLength;
        Strategy strategy;
    };
    const Case cases[] = {
        {1, 524288, 19, 13, 14, 1, 7, 0, Strategy::fast},  // 2^19 covers the input
        {1, 524289, 19, 13, 14, 1, 7, 0, Strategy::fast},
        {1, 200000, 18, 13, 14, 1, 6, 0, Strategy::fast},
        {1, 100000, 17, 12, 13, 1, 6, 0, Strategy::fast},
        {1, 16384, 14, 14, 15, 1, 5, 0, Strategy::fast},
        {3, 1 << 30, 21, 16, 17, 1, 5, 0, Strategy::doubleFast},
        {3, 200000, 18, 16, 16, 1, 4, 0, Strategy::doubleFast},
        {3, 100000, 17, 15, 16, 2, 5, 0, Strategy::doubleFast},
        {3, 10000, 14, 14, 15, 2, 4, 0, Strategy::doubleFast},
        {0, 1 << 30, 21, 16, 17, 1, 5, 0, Strategy::doubleFast},  // 0 means 3
        {99, 1 << 30, 27, 27, 25, 9, 3, 999, Strategy::btultra2},
        {-5, 1 << 30, 19, 12, 13, 1, 6, 5, Strategy::fast},  // acceleration = -level
        {-200000, 1 << 30, 19, 12, 13, 1, 6, 131072, Strategy::fast},
        {1, 300, 10, 9, 10, 1, 5, 0, Strategy::fast},  // w = 9: window raised to 10, tables follow w
        {1, 0, 10, 6, 7, 1, 5, 0, Strategy::fast},
        {13, 100, 10, 8, 8, 5, 3, 32, Strategy::btultra},
        {19, 1 << 20, 20, 21, 21, 7, 3, 256, Strategy::btultra2},  // binary trees: chain up to w + 1
    };
    for (const Case& c : cases) {
        const CompressionParameters p = compressionParameters(c.level, c.n);
        const std::string where = "level " + std::to_string(c.level) + ", n " + std::to_string(c.n);
        EXPECT_EQ(p.windowLog, c.windowLog) << where;
        EXPECT_EQ(p.chainLog, c.chainLog) << where;
        EXPECT_EQ(p.hashLog, c.hashLog) << where;
        EXPECT_EQ(p.searchLog, c.searchLog) << where;
        EXPECT_EQ(p.minMatch, c.minMatch) << where;
        EXPECT_EQ(p.targetLength, c.targetLength) << where;
        EXPECT_EQ(p.strategy, c.strategy) << where;
    }
    EXPECT_TRUE(compressionParameters(-1, 1000).literalCompressionDisabled());
    EXPECT_FALSE(compressionParameters(1, 1000).literalCompressionDisabled());
    EXPECT_EQ(clampLevel(0), 3);
    EXPECT_EQ(clampLevel(-1000000), -131072);
    EXPECT_EQ(clampLevel(23), 22);
}

// Every strategy on every input, whole blocks over one in-memory buffer.
TEST(ZstdMatchFinder, ReplayGivesTheInputBackAtEveryLevel)
{
    for (const Input& in : inputs()) {
        for (int level : kLevels) {
            const CompressionParameters p = compressionParameters(level, in.data.size());
            const std::string name = std::string(in.name) + " level " + std::to_string(level);
            runFinder(p, in.data, {}, name);
            if (HasFatalFailure())
                return;
        }
    }
}

// A small window, blocks of the window's size, and a buffer that holds only
// the window: offsets stay within reach and shifted tables stay valid.
TEST(ZstdMatchFinder, SlidingWindowWithShifts)
{
    const Bytes data = mixed(7);
    for (int level : kLevels) {
        for (int windowLog : {10, 13, 16}) {
            CompressionParameters p = compressionParameters(level, data.size());
            p.windowLog = windowLog;
            p.hashLog = std::min(p.hashLog, windowLog + 1);
            p.chainLog = std::min(p.chainLog, windowLog);
            RunOptions o;
            o.slide = true;
            o.blockBytes = std::min<std::size_t>(std::size_t{1} << windowLog, 131072);
            runFinder(p, data, o, "level " + std::to_string(level) + " window " + std::to_string(windowLog));
            if (HasFatalFailure())
                return;
        }
    }
}

// Replay alone would accept a finder that never matches: the obvious
// redundancy must be found, and noise must stay literal.
TEST(ZstdMatchFinder, FindsTheRedundancy)
{
    const Bytes line = repeatedLine(20000);
    const Bytes zeros(1 << 20, 0);
    const Bytes noise = randomBytes(200000, 9);
    for (int level : kLevels) {
        if (level < -50)
            continue;  // such steps skip whole blocks by design
        const std::string name = "level " + std::to_string(level);
        const bool accelerated = level < -1;
        const Replay a = runFinder(compressionParameters(level, line.size()), line, {}, name + " line");
        EXPECT_GE(a.matchedBytes, line.size() - (accelerated ? 2000 : 200)) << name;
        const Replay z = runFinder(compressionParameters(level, zeros.size()), zeros, {}, name + " zeros");
        EXPECT_GE(z.matchedBytes, zeros.size() - (accelerated ? 2000 : 200)) << name;
        const Replay r = runFinder(compressionParameters(level, noise.size()), noise, {}, name + " noise");
        EXPECT_LE(r.matchedBytes, 2000u) << name;
    }
}

// The optimal parsers' table at each prefix length, over whole blocks and
// over a sliding window whose buffer holds only the window.
TEST(ZstdOptimalMatches, EveryAnswerIsARealMatch)
{
    const Bytes data = mixed(5);
    for (int minMatch : {3, 4, 5, 6}) {
        CompressionParameters p = compressionParameters(18, data.size());
        p.minMatch = minMatch;
        const std::string name = "min match " + std::to_string(minMatch);
        TableProbe whole(p);
        runFinder(whole, p, data, {}, name);
        if (HasFatalFailure())
            return;
        for (int windowLog : {10, 16}) {
            CompressionParameters q = p;
            q.windowLog = windowLog;
            q.hashLog = std::min(q.hashLog, windowLog + 1);
            q.chainLog = std::min(q.chainLog, windowLog + 1);
            RunOptions o;
            o.slide = true;
            o.blockBytes = std::min<std::size_t>(std::size_t{1} << windowLog, 131072);
            TableProbe sliding(q);
            runFinder(sliding, q, data, o, name + " window " + std::to_string(windowLog));
            if (HasFatalFailure())
                return;
        }
    }
}

// Matches planted in noise are found wherever they lie in the window, and the
// degenerate inputs are covered almost entirely.
TEST(ZstdOptimalMatches, FindsPlantedAndRepetitiveMatches)
{
    Bytes noise = randomBytes(400000, 21);
    std::size_t planted = 0;
    // {from, to, length}: far back, near the end, long, and barely long enough.
    const std::size_t copies[][3] = {
        {1000, 150000, 300}, {5000, 390000, 40}, {200000, 260000, 5000}, {150000, 300000, 9}};
    for (const auto& c : copies) {
        std::memcpy(noise.data() + c[1], noise.data() + c[0], c[2]);
        planted += c[2];
    }
    for (int level : {16, 19, 22}) {
        const std::string name = "level " + std::to_string(level);
        const CompressionParameters p = compressionParameters(level, noise.size());
        TableProbe probe(p);
        const Replay r = runFinder(probe, p, noise, {}, name + " noise");
        EXPECT_GE(r.matchedBytes, planted - 20) << name;
        EXPECT_LE(r.matchedBytes, planted + noise.size() / 40) << name;  // chance 3-byte matches

        const Bytes line = repeatedLine(20000);
        TableProbe lineProbe(p);
        EXPECT_GE(runFinder(lineProbe, p, line, {}, name + " line").matchedBytes, line.size() - 200) << name;
        const Bytes zeros(1 << 20, 0);
        TableProbe zeroProbe(p);
        EXPECT_GE(runFinder(zeroProbe, p, zeros, {}, name + " zeros").matchedBytes, zeros.size() - 200) << name;
    }
}

// Runs of 'a' of every length, each closed by 'b': a deep search meets more
// matches of growing length than the caller has room for.
TEST(ZstdOptimalMatches, NeverWritesMoreThanTheRoomGiven)
{
    Bytes data;
    for (std::size_t k = 1; k <= 1800; ++k) {
        data.insert(data.end(), k, 'a');
        data.push_back('b');
    }
    CompressionParameters p = compressionParameters(22, 200000);
    p.searchLog = 13;
    detail::OptimalMatchTable table(p);
    BlockWindow w;
    w.base = data.data();
    w.windowSize = 1u << p.windowLog;
    std::vector<detail::OptimalMatch> out(detail::kMaxOptimalMatches);
    std::size_t most = 0;
    for (w.blockStart = 0; w.blockStart < data.size(); w.blockStart = w.blockEnd) {
        w.blockEnd = static_cast<std::uint32_t>(std::min<std::size_t>(w.blockStart + 131072, data.size()));
        table.beginBlock(w);
        for (std::uint32_t pos = w.blockStart; pos + 8 <= w.blockEnd; ++pos)
            most = std::max(most, table.collect(pos, {1, 4, 8}, false, 3, out.data()));
    }
    EXPECT_EQ(most, detail::kMaxOptimalMatches);
}

// After reset the table knows nothing before the given position, even the
// positions of the block it is asked about again.
TEST(ZstdOptimalMatches, ResetForgetsEverything)
{
    const Bytes data = textLike(200000, 23);
    const CompressionParameters p = compressionParameters(22, data.size());
    detail::OptimalMatchTable table(p);
    std::vector<detail::OptimalMatch> out(detail::kMaxOptimalMatches);
    BlockWindow w;
    w.base = data.data();
    w.windowSize = 1u << p.windowLog;
    w.blockStart = 100000;
    w.blockEnd = 200000;
    for (bool again : {false, true}) {
        table.beginBlock(w);
        std::size_t found = 0;
        for (std::uint32_t pos = w.blockStart; pos + 8 <= w.blockEnd; pos += 3) {
            // Repeat offsets that reach below the block, to be refused after reset.
            const std::size_t n = table.collect(pos, {pos - 5000, 4, 8}, false, 3, out.data());
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t offset = out[i].offsetValue > 3 ? out[i].offsetValue - 3
                    : out[i].offsetValue == 1                       ? pos - 5000
                    : out[i].offsetValue == 2                       ? 4
                                                                    : 8;
                ++found;
                if (again)
                    ASSERT_LE(offset, pos - w.blockStart) << "reaches a forgotten position from " << pos;
            }
        }
        EXPECT_GT(found, 10000u);
        table.reset(w.blockStart);
    }
}

// The binary tree must reach far matches that a hash chain would find only
// at great depth: noise with a copy from anywhere before every 2000 bytes.
TEST(ZstdMatchFinder, BinaryTreeFindsFarMatchesInNoise)
{
    Bytes data = randomBytes(600000, 31);
    std::mt19937 rng(32);
    std::size_t planted = 0;
    for (std::size_t at = 4000; at + 200 <= data.size(); at += 2000) {
        const std::size_t from = rng() % (at - 200);
        std::memcpy(data.data() + at, data.data() + from, 200);
        planted += 200;
    }
    for (int level : {13, 14, 15}) {
        const CompressionParameters p = compressionParameters(level, data.size());
        ASSERT_EQ(p.strategy, Strategy::btlazy2);
        const std::string name = "level " + std::to_string(level);
        const Replay r = runFinder(p, data, {}, name);
        EXPECT_GE(r.matchedBytes, planted - planted / 50) << name;
        EXPECT_LE(r.matchedBytes, planted + 2000) << name;
    }
}

// Cuts fall where the content changes: on the 8 KiB grid for efforts 1-4,
// at a quarter, half or three quarters for the cheap effort 0.
TEST(ZstdBlockSplitter, CutsWhereTheContentChanges)
{
    const std::size_t full = 131072;
    auto textThenNoise = [&](std::size_t textBytes) {
        Bytes b = textLike(textBytes, 11);
        const Bytes noise = randomBytes(full - textBytes, 12);
        b.insert(b.end(), noise.begin(), noise.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes block;
        std::size_t cheap;    // effort 0
        std::size_t scanned;  // efforts 1 to 4
    };
    const Case cases[] = {
        {"text throughout", textLike(full, 13), full, full},
        // Samples at one phase of the record in every chunk: no cut.
        {"repeated 44-byte record", repeatedLine(full / 44 + 1), full, full},
        {"noise from 40 KiB", textThenNoise(40960), full / 4, 40960},
        {"noise from 96 KiB", textThenNoise(98304), full / 4 * 3, 98304},
        {"noise from 64 KiB", textThenNoise(65536), full / 2, 65536},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseBlockSize(c.block.data(), full, 0), c.cheap) << c.name;
        for (int effort = 1; effort <= 4; ++effort)
            EXPECT_EQ(chooseBlockSize(c.block.data(), full, effort), c.scanned) << c.name << ", effort " << effort;
    }
    // Shorter blocks are never cut.
    const Bytes shortBlock = textThenNoise(40960);
    EXPECT_EQ(chooseBlockSize(shortBlock.data(), 100000, 3), 100000u);
}

// Runs and repeated records are counted from one period: the counts must be
// those of reading every byte, including chunks that repeat almost to the end.
TEST(ZstdBlockSplitter, PeriodicChunksCountLikeEveryByte)
{
    const std::size_t chunk = 8192;
    auto periodic = [&](std::size_t period) {
        const Bytes unit = randomBytes(period, static_cast<unsigned>(period));
        Bytes b(chunk);
        for (std::size_t i = 0; i < chunk; ++i)
            b[i] = unit[i % period];
        return b;
    };
    auto brokenAt = [&](std::size_t period, std::size_t at) {
        Bytes b = periodic(period);
        b[at] ^= 0x5A;
        return b;
    };
    struct Case {
        const char* name;
        Bytes chunk;
    };
    Bytes textHead = textLike(chunk, 5);
    std::fill(textHead.begin() + 100, textHead.end(), std::uint8_t{' '});
    const Case cases[] = {
        {"zeros", Bytes(chunk, 0)},
        {"period 2", periodic(2)},
        {"period 3", periodic(3)},
        {"period 44", periodic(44)},
        {"period 500", periodic(500)},
        {"period 512", periodic(512)},
        {"period 600 (too long to look for)", periodic(600)},
        {"period 44, last byte differs", brokenAt(44, chunk - 1)},
        {"period 44, first byte differs", brokenAt(44, 0)},
        {"period 44, middle byte differs", brokenAt(44, chunk / 2)},
        {"zeros, last byte differs", brokenAt(1, chunk - 1)},
        {"text, then a run of spaces", textHead},
        {"noise", randomBytes(chunk, 77)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> fast(detail::kPairBuckets, 7);
        std::vector<std::uint32_t> slow(detail::kPairBuckets, 9);
        detail::countPairs(c.chunk.data(), chunk, fast.data());
        detail::countPairsEveryByte(c.chunk.data(), chunk, slow.data());
        EXPECT_EQ(fast, slow) << c.name;
        std::uint64_t total = 0;
        for (const std::uint32_t n : fast)
            total += n;
        EXPECT_EQ(total, chunk - 1) << c.name;
    }
}

}  // namespace
