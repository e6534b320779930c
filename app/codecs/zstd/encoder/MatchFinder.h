// The contract between the zstd encoder's block compressor and its match
// finders: a finder turns one block of a contiguous window buffer into
// sequences and literals, keeping its tables and the repeat offsets across
// blocks of the frame.
#pragma once

#include "codecs/zstd/Format.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ferro::codecs::zstd {

// One sequence as the format codes it: literalLength literals, then a match of
// matchLength bytes (at least 3). offsetValue is the format's Offset_Value:
// 1..3 name a repeat offset (with the shift the format applies when
// literalLength is 0), larger values are a new offset + 3.
struct Sequence {
    std::uint32_t literalLength;
    std::uint32_t matchLength;
    std::uint32_t offsetValue;
};

// What a finder produces for one block. literals holds every literal byte of
// the block in order, the trailing ones after the last match included.
struct SequenceStore {
    std::vector<Sequence> sequences;
    std::vector<std::uint8_t> literals;

    void clear()
    {
        sequences.clear();
        literals.clear();
    }
};

// A long match found ahead of the block search (long-distance matching):
// the length bytes at position equal those offset bytes before it. The
// producer keeps the matches of one block sorted, non-overlapping, inside the
// block and within the window's reach.
struct LongMatch {
    std::uint32_t position;
    std::uint32_t length;
    std::uint32_t offset;
};

// Where the block lies. Every position is an index from base; bytes in
// [windowStart, blockEnd) are readable, and a match may reach back to
// max(windowStart, position - windowSize). The window buffer is contiguous:
// when the one-shot or streaming encoder slides it, it calls shift() first.
struct BlockWindow {
    const std::uint8_t* base = nullptr;
    std::uint32_t windowStart = 0;
    std::uint32_t blockStart = 0;
    std::uint32_t blockEnd = 0;
    std::uint32_t windowSize = 0;
    // Candidates a finder may use besides its own (empty unless long-distance
    // matching runs; only the optimal finders read them).
    std::span<const LongMatch> longMatches;
};

class MatchFinder {
public:
    virtual ~MatchFinder() = default;

    // Appends the block's sequences and literals to store (which the caller
    // cleared) and updates repeatOffsets as the format's decoder will.
    virtual void findSequences(const BlockWindow& window, SequenceStore& store, RepeatOffsets& repeatOffsets) = 0;

    // The window buffer moved down by delta bytes: every stored position
    // drops by delta (positions below delta become unusable).
    virtual void shift(std::uint32_t delta) = 0;
};

// The finder of the parameters' strategy; its tables are allocated once here.
std::unique_ptr<MatchFinder> makeMatchFinder(const CompressionParameters& params);

// Pre-compression block splitting: given a full block of kMaxBlockBytes
// bytes, returns where to cut it (a size in (0, size]); effort as the finder
// family decides (0 the cheap variant, up to 4).
std::size_t chooseBlockSize(const std::uint8_t* block, std::size_t size, int effort);

namespace detail {

// The splitter's every-position fingerprint: the pairs of adjacent bytes of
// p[0, size), one chunk of 2 to 8192 bytes, counted into 1024 buckets.
// countPairs counts a chunk that repeats with a short period (a run, a
// repeated record) from one period; countPairsEveryByte always reads every
// byte. Both give the same counts.
inline constexpr std::size_t kPairBuckets = 1024;
void countPairs(const std::uint8_t* p, std::size_t size, std::uint32_t* events);
void countPairsEveryByte(const std::uint8_t* p, std::size_t size, std::uint32_t* events);

}  // namespace detail

}  // namespace ferro::codecs::zstd
