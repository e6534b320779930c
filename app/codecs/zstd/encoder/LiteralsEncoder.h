// The literals section of a compressed block: raw, RLE or Huffman-coded with
// a new or the previous block's table, in one or four streams.
#pragma once

#include "codecs/zstd/encoder/HuffmanEncoder.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

// The Huffman table a later block may reuse. `reusable` is set once a block
// used a newly built table; reuse still checks the table codes every byte.
struct LiteralsTables {
    HuffmanCodeTable table;
    bool reusable = false;
};

// Counts of each byte value, and the largest value present.
struct ByteHistogram {
    std::uint32_t counts[256];
    unsigned maxSymbol;
    std::uint32_t largest;
};
void countBytes(const std::uint8_t* src, std::size_t size, ByteHistogram& histogram);

// Writes the literals section for literals[0..size); `previous` is the table
// state before the block, `next` receives the state after it. Returns the
// section's size, 0 when it does not fit into capacity.
std::size_t encodeLiterals(std::uint8_t* out, std::size_t capacity, const std::uint8_t* literals, std::size_t size,
                           const LiteralsTables& previous, LiteralsTables& next, const CompressionParameters& params,
                           bool suspectIncompressible);

}  // namespace ferro::codecs::zstd
