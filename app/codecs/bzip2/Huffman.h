// bzip2's canonical Huffman codes. Codes are numbered by (length, symbol); the
// decoder resolves a code by comparing the value read so far with the last
// code of each length, from the shortest up, which is also what makes its
// answer for an over-full set of lengths well defined. A table indexed by the
// next kLookupBits bits answers the short codes in one step.
//
// The encoder's lengths come from a heap-built Huffman tree whose node weights
// carry their depth in the low byte (ties go to the shallower tree); when a
// code would pass the length limit, all frequencies are halved and the tree is
// built again. Both details decide the bytes of the output, so they are kept.
#pragma once

#include "codecs/bzip2/BitReader.h"
#include "codecs/bzip2/Internal.h"

#include <array>
#include <cstdint>

namespace ferro::codecs::bzip2 {

class HuffmanDecoder {
public:
    static constexpr int kLookupBits = 10;

    // lengths[0..alphabetSize) are each 1..20.
    void build(const std::uint8_t* lengths, int alphabetSize);

    // Decodes one symbol; the reader must hold at least 20 bits (refill()).
    int decode(BitReader& in) const
    {
        const std::uint16_t entry = m_lookup[in.peek(kLookupBits)];
        const int length = entry & 0x1F;
        if (length != 0 && length <= kLookupBits) [[likely]] {
            in.consume(length);
            return entry >> 5;
        }
        return decodeLong(in);
    }

private:
    static constexpr int kInvalid = 31;

    int decodeLong(BitReader& in) const;
    int symbolAt(int length, std::int32_t code) const;

    int m_minLength = 0;
    int m_maxLength = 0;
    int m_alphabetSize = 0;
    // The last code of each length and the first symbol index of each length.
    std::array<std::int32_t, kMaxDecodeCodeBits + 2> m_lastCode{};
    std::array<std::int32_t, kMaxDecodeCodeBits + 2> m_indexBias{};
    std::array<std::uint16_t, kMaxAlphabet> m_symbols{};  // by (length, symbol)
    // symbol << 5 | length; length 0: longer than kLookupBits; kInvalid: no symbol.
    std::array<std::uint16_t, 1u << kLookupBits> m_lookup{};
};

// Code lengths (1..maxBits) for the given frequencies.
void buildCodeLengths(std::uint8_t* lengths, const std::int32_t* frequencies, int alphabetSize, int maxBits);

// Canonical codes for the given lengths.
void assignCodes(std::uint32_t* codes, const std::uint8_t* lengths, int alphabetSize);

}  // namespace ferro::codecs::bzip2
