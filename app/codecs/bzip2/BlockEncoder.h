// One bzip2 block from its run-length-coded bytes to bits: the sort, move-to-
// front with zero runs, the choice of 2 to 6 coding tables (an initial split
// of the symbol frequencies, then four passes that give each group of 50
// symbols the cheapest table and rebuild the tables from what they were given),
// the selectors and the code lengths. The choices repeat the reference
// encoder's, so its output is reproduced bit for bit.
#pragma once

#include "codecs/bzip2/BitWriter.h"
#include "codecs/bzip2/BlockSort.h"
#include "codecs/bzip2/Internal.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ferro::codecs::bzip2 {

class BlockEncoder {
public:
    // Writes the block block[0..length) (length > 0; the buffer has
    // BlockSorter::kOvershootBytes spare bytes after it) with its CRC.
    void encode(std::uint8_t* block, std::uint32_t length, std::uint32_t crc, BitWriter& out);

    const BlockSorter& sorter() const { return m_sorter; }

private:
    void makeSymbolMap(const std::uint8_t* block, std::uint32_t length);
    void makeMtfValues(const std::uint8_t* block, std::uint32_t length);
    void chooseTables();
    void writeSymbolMap(BitWriter& out) const;
    void writeSelectorsAndLengths(BitWriter& out) const;
    void writeSymbols(BitWriter& out) const;

    BlockSorter m_sorter;
    std::vector<std::uint32_t> m_order;

    std::array<bool, 256> m_inUse{};
    std::array<std::uint8_t, 256> m_rankOf{};  // byte -> position among the bytes in use
    int m_usedCount = 0;
    int m_alphabetSize = 0;

    std::vector<std::uint16_t> m_mtf;  // the symbols of the block
    std::uint32_t m_mtfCount = 0;
    std::array<std::int32_t, kMaxAlphabet> m_symbolCounts{};

    int m_tableCount = 0;
    int m_selectorCount = 0;
    std::vector<std::uint8_t> m_selectors;
    std::array<std::array<std::uint8_t, kMaxAlphabet>, kMaxTables> m_lengths{};
    std::array<std::array<std::uint32_t, kMaxAlphabet>, kMaxTables> m_codes{};
};

}  // namespace ferro::codecs::bzip2
