// One block of a frame from the match finder's sequences: the compressed
// block (literals and sequences sections), or a raw or RLE block when that is
// smaller, with the entropy tables of a compressed block kept for the next.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/zstd/Format.h"
#include "codecs/zstd/encoder/LiteralsEncoder.h"
#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/Parameters.h"
#include "codecs/zstd/encoder/SequencesEncoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ferro::codecs::zstd {

// The block is `head` followed by `tail`: a raw block's bytes are not copied
// but passed on from the input. Both views are valid until the next block.
struct WrittenBlock {
    ByteView head;
    ByteView tail;
    BlockType type;

    std::size_t size() const { return head.size() + tail.size(); }
};

class BlockCompressor {
public:
    // Buffers for blocks of up to maxBlockSize bytes are allocated here, once.
    BlockCompressor(const CompressionParameters& params, std::size_t maxBlockSize);
    ~BlockCompressor();

    // Writes the block src[0..size) whose sequences are in store (ignored when
    // store is null: the block is then stored raw or as RLE). Only a
    // compressed block makes its tables the previous ones; the caller keeps
    // the repeat offsets the same way.
    WrittenBlock write(const std::uint8_t* src, std::size_t size, const SequenceStore* store, bool firstBlock,
                       bool lastBlock);

    // Where to cut a searched block into smaller blocks, each with its own
    // tables: halves are tried recursively while the two estimated blocks
    // beat the whole. Replaces ends with the partitions' end indices into
    // store.sequences, ascending, the last being the sequence count; a
    // single entry means no cut.
    void choosePartitions(const SequenceStore& store, std::vector<std::uint32_t>& ends);

private:
    struct Entropy {
        LiteralsTables literals;
        SequenceTables sequences;
    };

    std::size_t encodeBody(const SequenceStore& store, std::uint8_t* out, std::size_t capacity, Entropy& next);
    std::size_t compressBody(const SequenceStore& store, std::size_t size, std::uint8_t* out, std::size_t capacity);
    // The size of a compressed block (header included) holding sequences
    // [first, end) of store with their literals, the trailing literals too
    // when end is the last, coded after the current previous tables.
    std::size_t estimateBlock(const SequenceStore& store, std::uint32_t first, std::uint32_t end);
    void splitRecursively(const SequenceStore& store, std::uint32_t first, std::uint32_t end,
                          std::vector<std::uint32_t>& ends);

    CompressionParameters m_params;
    std::vector<std::uint8_t> m_output;
    std::unique_ptr<Entropy[]> m_entropy;  // three: the previous block's, the one being written, a scratch one
    int m_previous = 0;
    SequenceCodes m_codes;
    // The partition search's working state.
    std::vector<std::uint8_t> m_scratchOutput;
    std::vector<std::uint32_t> m_literalStarts;
    SequenceStore m_slice;
};

// A block cut into parts is written part by part, but its sequences were
// found with the repeat offsets evolving through every part. A part stored
// raw or as RLE leaves the decoder's offsets as they were before it, so the
// two histories can differ: follows both through a part's sequences
// (decoder's, finder's) and replaces each repeat code that names another
// offset for the decoder by the offset the finder meant.
void reconcileRepeatOffsets(std::vector<Sequence>& sequences, RepeatOffsets& decoder, RepeatOffsets& finder);

}  // namespace ferro::codecs::zstd
