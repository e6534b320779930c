// Replays a zstd match finder's sequences the way the format's decoder
// applies them, checking every match against the window as it goes; the
// match finder tests of every strategy share it.
#pragma once

#include "codecs/zstd/encoder/MatchFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ferro::testing::zstd {

using ferro::codecs::zstd::RepeatOffsets;
using ferro::codecs::zstd::Sequence;
using ferro::codecs::zstd::SequenceStore;

struct Replay {
    std::vector<std::uint8_t> output;
    RepeatOffsets reps = ferro::codecs::zstd::kInitialRepeatOffsets;
    std::size_t matchedBytes = 0;
};

// The offset a sequence's offset value names, updating the repeat offsets
// as a decoder does.
inline std::uint32_t applyOffset(RepeatOffsets& reps, std::uint32_t offsetValue, bool noLiterals)
{
    std::uint32_t offset;
    if (offsetValue > 3) {
        offset = offsetValue - 3;
        reps = {offset, reps[0], reps[1]};
        return offset;
    }
    // With no literals the codes name the next repeat offset, 3 the first one less one.
    const unsigned code = noLiterals ? offsetValue + 1 : offsetValue;
    if (code == 1) {
        offset = reps[0];
    } else if (code == 2) {
        offset = reps[1];
        reps = {offset, reps[0], reps[2]};
    } else if (code == 3) {
        offset = reps[2];
        reps = {offset, reps[0], reps[1]};
    } else {
        offset = reps[0] - 1;
        reps = {offset, reps[0], reps[1]};
    }
    return offset;
}

// Applies one block's sequences as a decoder would. windowLow is the data
// index of the oldest byte a match may reach from position p: max(windowStart, p - windowSize).
inline void replayBlock(Replay& r, const SequenceStore& store, std::size_t blockBytes, std::size_t windowStart,
                        std::size_t windowSize, const std::string& where)
{
    const std::size_t blockBegin = r.output.size();
    std::size_t lit = 0;
    for (const Sequence& s : store.sequences) {
        ASSERT_LE(lit + s.literalLength, store.literals.size()) << where;
        r.output.insert(r.output.end(), store.literals.begin() + lit, store.literals.begin() + lit + s.literalLength);
        lit += s.literalLength;

        const std::uint32_t offset = applyOffset(r.reps, s.offsetValue, s.literalLength == 0);
        const std::size_t pos = r.output.size();
        const std::size_t low = std::max(windowStart, pos > windowSize ? pos - windowSize : 0);
        ASSERT_GE(s.matchLength, 3u) << where;
        ASSERT_GE(offset, 1u) << where;
        ASSERT_LE(offset, pos - low) << where << ": offset " << offset << " at " << pos;
        ASSERT_LE(pos + s.matchLength - blockBegin, blockBytes) << where;
        for (std::uint32_t i = 0; i < s.matchLength; ++i)
            r.output.push_back(r.output[pos - offset + i]);
        r.matchedBytes += s.matchLength;
    }
    r.output.insert(r.output.end(), store.literals.begin() + lit, store.literals.end());
    ASSERT_EQ(r.output.size() - blockBegin, blockBytes) << where;
}

struct FinderRun {
    std::size_t blockBytes = 131072;
    // Keep only the window in the buffer, sliding it down (and shifting the
    // finder) before every block, so that reads below the window fall outside
    // the allocation.
    bool slide = false;
    // Long matches for the block starting at a data index (not slid).
    std::vector<ferro::codecs::zstd::LongMatch> longMatches;
};

// Feeds data through the finder block by block, replays every block and
// checks the repeat offsets after each and the whole output at the end.
inline Replay replayFinder(ferro::codecs::zstd::MatchFinder& finder, int windowLog,
                           const std::vector<std::uint8_t>& data, const FinderRun& run, const std::string& name)
{
    using ferro::codecs::zstd::BlockWindow;
    using ferro::codecs::zstd::LongMatch;
    const std::size_t windowSize = std::size_t{1} << windowLog;
    Replay r;
    RepeatOffsets reps = ferro::codecs::zstd::kInitialRepeatOffsets;
    SequenceStore store;
    std::size_t origin = 0;  // data index of the buffer's first byte when sliding
    for (std::size_t p = 0; p < data.size();) {
        const std::size_t n = std::min(run.blockBytes, data.size() - p);
        const std::size_t low = p > windowSize ? p - windowSize : 0;
        std::vector<std::uint8_t> slid;
        BlockWindow w;
        w.windowSize = static_cast<std::uint32_t>(windowSize);
        w.base = data.data();
        if (run.slide) {
            if (low > origin) {
                finder.shift(static_cast<std::uint32_t>(low - origin));
                origin = low;
            }
            slid.assign(data.begin() + static_cast<std::ptrdiff_t>(origin),
                        data.begin() + static_cast<std::ptrdiff_t>(p + n));
            w.base = slid.data();
        }
        w.blockStart = static_cast<std::uint32_t>(p - origin);
        w.blockEnd = static_cast<std::uint32_t>(p + n - origin);
        std::vector<LongMatch> inBlock;
        for (const LongMatch& m : run.longMatches)
            if (m.position >= p && m.position < p + n)
                inBlock.push_back({static_cast<std::uint32_t>(m.position - origin), m.length, m.offset});
        w.longMatches = inBlock;
        store.clear();
        finder.findSequences(w, store, reps);
        const std::string where = name + " block at " + std::to_string(p);
        replayBlock(r, store, n, origin, windowSize, where);
        if (::testing::Test::HasFatalFailure())
            return r;
        EXPECT_EQ(reps, r.reps) << where;
        p += n;
    }
    EXPECT_TRUE(r.output == data) << name << ": replay differs";
    return r;
}

}  // namespace ferro::testing::zstd
