// One bzip2 block, from the bit after its CRC field to its decoded bytes: the
// symbol map, the coding tables and selectors, Huffman and move-to-front
// decoding with zero runs, the inverse Burrows-Wheeler transform and the
// undoing of the initial run-length stage. Every check that makes a block
// invalid lives here; they raise ArchiveFormatException.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/bzip2/BitReader.h"
#include "codecs/bzip2/Huffman.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace ferro::codecs::bzip2 {

// An array that grows on demand without initialising its elements: the
// decoder writes every element before reading it, and zeroing megabytes for
// every short stream would cost more than decoding it.
template <class T>
class GrowBuffer {
public:
    T* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    // At least n elements afterwards; the first `keep` elements survive.
    void grow(std::size_t n, std::size_t keep = 0)
    {
        if (n <= m_size)
            return;
        auto fresh = std::make_unique_for_overwrite<T[]>(n);
        std::copy_n(m_data.get(), std::min(keep, m_size), fresh.get());
        m_data = std::move(fresh);
        m_size = n;
    }

private:
    std::unique_ptr<T[]> m_data;
    std::size_t m_size = 0;
};

class BlockDecoder {
public:
    // Decodes the block of a stream of the given level (1..9) into out and
    // returns the block's CRC as computed from the decoded bytes.
    std::uint32_t decode(BitReader& in, int level, ByteSink& out);

private:
    // The stages of a block, in stream order.
    void readSymbolMap(BitReader& in);
    void readSelectors(BitReader& in);
    void readCodeLengths(BitReader& in);
    void readSymbols(BitReader& in, std::uint32_t maxBytes);
    void invertTransform(std::uint32_t origin, bool randomised);
    std::uint32_t undoRuns(ByteSink& out);

    // Symbol map: the bytes in use, in order.
    std::array<std::uint8_t, 256> m_bytesInUse{};
    int m_usedCount = 0;

    int m_tableCount = 0;
    int m_selectorCount = 0;
    std::array<std::uint8_t, kMaxSelectors> m_selectors{};
    std::array<HuffmanDecoder, kMaxTables> m_tables;

    // The block as the transform left it: byte in the low 8 bits, and after
    // invertTransform the index of the following entry in the upper 24.
    GrowBuffer<std::uint32_t> m_links;
    // After invertTransform: entry i holds the row before row i in the text
    // in the upper 24 bits, row i's byte in the low 8.
    GrowBuffer<std::uint32_t> m_back;
    std::uint32_t m_length = 0;
    std::array<std::uint32_t, 256> m_byteCounts{};
    // The block after the inverse transform, before undoing runs.
    GrowBuffer<std::uint8_t> m_bytes;
    GrowBuffer<std::uint8_t> m_output;  // one chunk of decoded bytes
};

}  // namespace ferro::codecs::bzip2
