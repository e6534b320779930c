// One block of a frame from the match finder's sequences: the compressed
// block (literals and sequences sections), or a raw or RLE block when that is
// smaller, with the entropy tables of a compressed block kept for the next.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/zstd/LiteralsEncoder.h"
#include "codecs/zstd/MatchFinder.h"
#include "codecs/zstd/Parameters.h"
#include "codecs/zstd/SequencesEncoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ferro::codecs::zstd {

enum class BlockType : std::uint8_t { raw = 0, rle = 1, compressed = 2 };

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

private:
    struct Entropy {
        LiteralsTables literals;
        SequenceTables sequences;
    };

    std::size_t compressBody(const SequenceStore& store, std::size_t size, std::uint8_t* out, std::size_t capacity);

    CompressionParameters m_params;
    std::vector<std::uint8_t> m_output;
    std::unique_ptr<Entropy[]> m_entropy;  // two: the previous block's and the one being written
    int m_previous = 0;
    SequenceCodes m_codes;
};

}  // namespace ferro::codecs::zstd
