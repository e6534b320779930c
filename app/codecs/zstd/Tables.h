// The fixed tables of RFC 8878: baselines and extra bits of the literal-length,
// match-length and offset codes, the predefined distributions with their
// accuracy logs, and the limits of transmitted tables.
#pragma once

#include <array>
#include <cstdint>

namespace ferro::codecs::zstd {

// Literals_Length codes 0..35.
inline constexpr std::array<std::uint32_t, 36> kLiteralsLengthBaseline = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,   12,   13,   14,   15,    16,    18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline constexpr std::array<std::uint8_t, 36> kLiteralsLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Match_Length codes 0..52.
inline constexpr std::array<std::uint32_t, 53> kMatchLengthBaseline = {
    3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,   14,   15,   16,   17,    18,    19,   20,
    21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,   32,   33,   34,   35,    37,    39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
inline constexpr std::array<std::uint8_t, 53> kMatchLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Predefined distributions ("default distributions"), -1 meaning "less than 1".
inline constexpr std::array<std::int16_t, 36> kLiteralsLengthDefault = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
inline constexpr unsigned kLiteralsLengthDefaultLog = 6;

inline constexpr std::array<std::int16_t, 53> kMatchLengthDefault = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
inline constexpr unsigned kMatchLengthDefaultLog = 6;

inline constexpr std::array<std::int16_t, 29> kOffsetDefault = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,  1,  1,  1,  1, 1,
                                                                1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
inline constexpr unsigned kOffsetDefaultLog = 5;

// Largest symbol and largest accuracy log of a transmitted sequence table.
inline constexpr unsigned kLiteralsLengthMaxSymbol = 35;
inline constexpr unsigned kOffsetMaxSymbol = 31;
inline constexpr unsigned kMatchLengthMaxSymbol = 52;
inline constexpr unsigned kLiteralsLengthMaxLog = 9;
inline constexpr unsigned kOffsetMaxLog = 8;
inline constexpr unsigned kMatchLengthMaxLog = 9;

// Huffman: transmitted weights, longest code, and the FSE table of the weights.
inline constexpr unsigned kHuffmanMaxWeights = 255;
inline constexpr unsigned kHuffmanMaxTableLog = 11;
inline constexpr unsigned kHuffmanWeightsMaxSymbol = 254;
inline constexpr unsigned kHuffmanWeightsMaxLog = 6;

}  // namespace ferro::codecs::zstd
