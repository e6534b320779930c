// The zstd optimal parsers (btopt, btultra, btultra2): their sequences,
// replayed with the format's repeat-offset rules, give every block back
// across blocks and window slides, and the long matches handed to them are
// used where nothing else reaches.
#include "codecs/Zstd.h"
#include "codecs/zstd/encoder/MatchFinder.h"

#include "SeededSamples.h"
#include "ZstdReplay.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ferro::codecs;
using namespace ferro::codecs::zstd;

namespace {

using Bytes = std::vector<std::uint8_t>;
using ferro::testing::randomBytes;
using ferro::testing::zstd::Replay;
using ferro::testing::zstd::replayBlock;

// Words with skewed frequencies, so that prices differ between symbols.
Bytes wordy(std::size_t n, unsigned seed)
{
    static const char* const words[] = {"the ",     "lock ",  "file ",  "password ", "of ",    "a ",
                                        "archive ", "zstd\n", "offset", "window ",   "block ", "\t{ "};
    std::mt19937 rng(seed);
    std::geometric_distribution<unsigned> pick(0.3);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[std::min<std::size_t>(pick(rng), std::size(words) - 1)];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 7 == 0)
            out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
    }
    out.resize(n);
    return out;
}

// Text, noise, a far copy of the text, runs of short periods, and a line
// repeated: every kind of match length, offset and repeat offset.
Bytes assorted(unsigned seed)
{
    Bytes out = wordy(90000, seed);
    const Bytes noise = randomBytes(30000, seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), out.begin() + 500, out.begin() + 70000);
    for (int period = 1; period <= 7; ++period)
        for (int i = 0; i < 2500; ++i)
            out.push_back(static_cast<std::uint8_t>('a' + (i % period) * 3));
    const std::string line = "2026-12-16 00:00:00 INFO request served 200\n";
    for (int i = 0; i < 800; ++i)
        out.insert(out.end(), line.begin(), line.end());
    const Bytes tail = wordy(40000, seed + 2);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Lines of a table: numbers that repeat in part, separators at fixed places.
Bytes rows(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    for (unsigned id = 1000; out.size() < n; ++id) {
        const std::string line = std::to_string(id) + ";item-" + std::to_string(rng() % 300) + ";" +
            std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + ";" + (rng() % 3 ? "open" : "closed") +
            "\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(n);
    return out;
}

using Layout = ferro::testing::zstd::FinderRun;

Replay runFinder(const CompressionParameters& params, const Bytes& data, const Layout& run, const std::string& name)
{
    auto finder = makeMatchFinder(params);
    return ferro::testing::zstd::replayFinder(*finder, params.windowLog, data, run, name);
}

CompressionParameters withWindowLog(CompressionParameters p, int windowLog)
{
    p.windowLog = windowLog;
    p.chainLog = std::min(p.chainLog, windowLog + 1);
    p.hashLog = std::min(p.hashLog, windowLog + 1);
    return p;
}

const int kOptimalLevels[] = {16, 17, 18, 19, 20, 22};

}  // namespace

// Each level (btopt 16-17, btultra 18, btultra2 19-22) over inputs and block
// layouts: whole blocks, odd-sized blocks, tiny blocks that the parser must
// hand back as literals, and a small window that slides under the finder.
TEST(ZstdOptimal, SequencesGiveTheBlocksBack)
{
    struct Case {
        const char* name;
        Bytes data;
        Layout layout;
        int windowLog;  // 0: the level's own
    };
    const Bytes text = assorted(5);
    std::vector<Case> cases;
    cases.push_back({"assorted", text, {}, 0});
    cases.push_back({"assorted in odd blocks", text, {.blockBytes = 37001}, 0});
    cases.push_back({"assorted sliding", text, {.blockBytes = 20000, .slide = true}, 15});
    cases.push_back({"zeros", Bytes(300000, 0), {}, 0});
    cases.push_back({"noise", randomBytes(140000, 6), {}, 0});
    cases.push_back({"tiny blocks", wordy(300, 7), {.blockBytes = 9}, 0});
    cases.push_back({"one short block", wordy(5, 8), {}, 0});
    for (int level : kOptimalLevels) {
        for (const Case& c : cases) {
            CompressionParameters params = compressionParameters(level, c.data.size());
            if (c.windowLog != 0)
                params = withWindowLog(params, c.windowLog);
            const std::string name = std::string(c.name) + " at level " + std::to_string(level);
            const Replay r = runFinder(params, c.data, c.layout, name);
            if (c.data.size() == 300000)
                EXPECT_GE(r.matchedBytes, c.data.size() - 100) << name;
        }
    }
}

// A far repeat that the finder's own table no longer holds (its tree covers
// far fewer positions than the window, and the offset is beyond the reach of
// the 3-byte hash) is taken when handed over as long matches, also when they
// run to a block's end, start a block, or are too short to use.
TEST(ZstdOptimal, UsesTheLongMatchesHandedOver)
{
    const Bytes head = randomBytes(40000, 11);
    Bytes data = head;
    const Bytes filler = randomBytes(300000, 12);
    data.insert(data.end(), filler.begin(), filler.end());
    data.insert(data.end(), head.begin(), head.end());
    const std::uint32_t copyAt = 340000;
    const std::uint32_t offset = copyAt;
    // In blocks of 50000 bytes the copy spans the blocks at 300000 and 350000.
    const std::vector<LongMatch> longMatches = {
        {copyAt + 100, 9900, offset},  // up to the block's end
        {350000, 10000, offset},
        {360050, 2, offset},  // too short to use
        {360100, 19900, offset},
    };
    const std::size_t covered = 9900 + 10000 + 19900;
    for (int level : kOptimalLevels) {
        CompressionParameters params = compressionParameters(level, data.size());
        params.windowLog = 19;
        params.chainLog = 12;
        params.hashLog = 12;
        const std::string name = "level " + std::to_string(level);
        const Replay without = runFinder(params, data, {.blockBytes = 50000}, name + " without");
        const Replay with = runFinder(params, data, {.blockBytes = 50000, .longMatches = longMatches}, name + " with");
        EXPECT_LT(without.matchedBytes, 2000u) << name;
        EXPECT_GE(with.matchedBytes, covered) << name;
    }
}

// The prices steer the parse. Over several blocks of text (statistics
// carried from block to block) and over assorted content, each level's frame
// stays within 1% of the reference compressor's at the same level (libzstd as
// the oracle); a price of the wrong sign or scale, or statistics not kept,
// costs more than that.
TEST(ZstdOptimal, FramesAsSmallAsTheReferenceCompressors)
{
    Bytes text = wordy(400000, 21);
    const Bytes copy(text.begin() + 1000, text.begin() + 9000);
    text.insert(text.begin() + 200000, copy.begin(), copy.end());
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {{"text", text}, {"rows", rows(300000, 23)}};
    // For inputs of this size the levels above 19 differ from it only in search effort.
    for (const auto& input : inputs) {
        for (int level : {16, 17, 18, 19}) {
            MemorySource source{ByteView(input.data)};
            MemorySink sink;
            encodeZstd(source, sink, level);
            const std::size_t ours = sink.take().size();
            Bytes peer(ZSTD_compressBound(input.data.size()));
            const std::size_t theirs =
                ZSTD_compress(peer.data(), peer.size(), input.data.data(), input.data.size(), level);
            ASSERT_FALSE(ZSTD_isError(theirs));
            EXPECT_LE(ours, theirs + theirs / 100) << input.name << " at level " << level;
        }
    }
}
