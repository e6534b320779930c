// Huffman coding of literals: length-limited canonical codes, the weight
// description (FSE-compressed or direct), and the one- and four-stream
// bitstreams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

inline constexpr unsigned kHuffmanMaxCodeBits = 11;

struct HuffmanCode {
    std::uint16_t value;
    std::uint8_t bits;  // 0: the symbol has no code
};

struct HuffmanCodeTable {
    HuffmanCode codes[256];
    unsigned maxSymbol = 0;  // the last symbol with a code
    unsigned maxBits = 0;    // the longest code
};

// Builds canonical codes of at most maxBits bits for counts[0..maxSymbol]
// (at least two symbols present, counts[maxSymbol] > 0). Raises
// ZstdHuffmanEncoderException when the lengths cannot be limited.
void buildHuffmanTable(HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol, unsigned maxBits);

// Writes the table's weight description; 0 when it cannot be described
// (more than 128 weights that FSE does not shrink) or does not fit.
std::size_t writeHuffmanDescription(std::uint8_t* out, std::size_t capacity, const HuffmanCodeTable& table);

// Whether every symbol counted has a code in the table.
bool huffmanCodesAll(const HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol);

// The coded size in bytes of the counted symbols (rounded down).
std::size_t huffmanEstimate(const HuffmanCodeTable& table, const std::uint32_t* counts, unsigned maxSymbol);

// One stream, or four streams behind their jump table (at least 12 bytes of
// input). Return the bytes written, 0 when the output does not fit.
std::size_t encodeHuffmanOneStream(std::uint8_t* out, std::size_t capacity, const std::uint8_t* src, std::size_t size,
                                   const HuffmanCodeTable& table);
std::size_t encodeHuffmanFourStreams(std::uint8_t* out, std::size_t capacity, const std::uint8_t* src, std::size_t size,
                                     const HuffmanCodeTable& table);

}  // namespace ferro::codecs::zstd
