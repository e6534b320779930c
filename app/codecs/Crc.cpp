// CRC-32 (ISO-HDLC, as in ZIP and .xz) and CRC-64 (ECMA-182, as in .xz), both
// reflected and table-sliced: table k maps a byte to its CRC contribution after
// k further zero bytes, so N lookups XORed together advance the CRC by N bytes.
// CRC-32 takes 16 bytes per step (its tables fit the L1 cache), CRC-64 eight.
// Long inputs are folded with carry-less multiplication where the processor
// has it (CrcFold.cpp), which is several times faster than any table.
#include "codecs/Checksums.h"

#include "codecs/CrcFold.h"
#include "common/Endian.h"

#include <array>
#include <cstring>

namespace ferro::codecs {

namespace {

template <class Word, int Slices>
struct SlicedTables {
    std::array<std::array<Word, 256>, Slices> t;

    explicit SlicedTables(Word polynomial)
    {
        for (unsigned n = 0; n < 256; ++n) {
            Word c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
            t[0][n] = c;
        }
        for (unsigned n = 0; n < 256; ++n)
            for (int k = 1; k < Slices; ++k)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};

// Built on first use, read-only afterwards (thread-safe static init).
const SlicedTables<std::uint32_t, 16>& crc32Tables()
{
    static const SlicedTables<std::uint32_t, 16> tables(0xEDB88320u);
    return tables;
}

const SlicedTables<std::uint64_t, 8>& crc64Tables()
{
    static const SlicedTables<std::uint64_t, 8> tables(0xC96C5795D7870F42ull);
    return tables;
}

// Below this many bytes setting up the folding costs more than it saves.
constexpr std::size_t kFoldMinBytes = 128;

const detail::FoldConstants& crc32Fold()
{
    static const detail::FoldConstants k = detail::makeFoldConstants(0x04C11DB7u, 32);
    return k;
}

const detail::FoldConstants& crc64Fold()
{
    static const detail::FoldConstants k = detail::makeFoldConstants(0x42F0E1EBA9EA3693ull, 64);
    return k;
}

// Advances c over n bytes one table lookup at a time.
template <class Word, std::size_t Slices>
Word bytewise(const std::array<std::array<Word, 256>, Slices>& t, Word c, const std::uint8_t* p, std::size_t n)
{
    while (n-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

// Long inputs start folded where the processor can: the register is XORed
// into the folded bytes, so the 16-byte block left over restarts from 0.
// Moves p and n past the folded bytes.
template <class Word, std::size_t Slices>
Word foldLongInput(const detail::FoldConstants& k, const std::array<std::array<Word, 256>, Slices>& t, Word c,
                   const std::uint8_t*& p, std::size_t& n)
{
    if (n < kFoldMinBytes || !detail::canFold())
        return c;
    std::uint8_t block[16];
    const std::size_t folded = detail::foldBlocks(k, c, p, n, block);
    p += folded;
    n -= folded;
    return bytewise(t, Word{0}, block, sizeof block);
}

}  // namespace

std::uint32_t updateCrc32(ByteView bytes, std::uint32_t previous)
{
    const auto& t = crc32Tables().t;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t c = foldLongInput(crc32Fold(), t, ~previous, p, n);
    // Short inputs are not worth the sliced loop.
    if (n > 32) {
        while (n >= 16) {
            const std::uint32_t a = loadLe32(p) ^ c;
            const std::uint32_t b = loadLe32(p + 4);
            const std::uint32_t d = loadLe32(p + 8);
            const std::uint32_t e = loadLe32(p + 12);
            c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
                t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][d & 0xFF] ^
                t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^ t[3][e & 0xFF] ^
                t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
            p += 16;
            n -= 16;
        }
    }
    return ~bytewise(t, c, p, n);
}

std::uint64_t updateCrc64(ByteView bytes, std::uint64_t previous)
{
    const auto& t = crc64Tables().t;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t c = foldLongInput(crc64Fold(), t, ~previous, p, n);
    while (n >= 8) {
        const std::uint32_t lo = loadLe32(p) ^ static_cast<std::uint32_t>(c);
        const std::uint32_t hi = loadLe32(p + 4) ^ static_cast<std::uint32_t>(c >> 32);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    return ~bytewise(t, c, p, n);
}

std::size_t xzCheckSize(XZCheck check)
{
    switch (check) {
    case XZCheck::none:
        return 0;
    case XZCheck::crc32:
        return 4;
    case XZCheck::crc64:
        return 8;
    case XZCheck::sha256:
        return 32;
    }
    return 0;
}

}  // namespace ferro::codecs
