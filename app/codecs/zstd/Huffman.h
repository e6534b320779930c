// Huffman coding of literals (RFC 8878, section 4.2): the tree description
// (FSE-compressed or direct weights), the lookup table built from it, and the
// decoding of one stream or four.
#pragma once

#include "codecs/ByteSource.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

// One entry per tableLog-bit prefix: the symbol it starts with and the length
// of that symbol's code.
struct HuffmanCell {
    std::uint8_t symbol;
    std::uint8_t nbBits;
};

struct HuffmanTable {
    unsigned tableLog = 0;
    HuffmanCell cells[1u << 11];
};

// Reads a tree description from the front of `bytes`, builds the table and
// returns the description's size. Raises ZstdHuffmanException or, for the
// weights' table description, ZstdFseException.
std::size_t readHuffmanTree(ByteView bytes, HuffmanTable& table);

// Decodes `count` literals from one stream, or from four streams behind their
// jump table, into out (which has kMatchCopySpareBytes of room past count).
void decodeHuffmanStream(const HuffmanTable& table, ByteView stream, std::size_t count, std::uint8_t* out);
void decodeHuffmanFourStreams(const HuffmanTable& table, ByteView streams, std::size_t count, std::uint8_t* out);

}  // namespace ferro::codecs::zstd
