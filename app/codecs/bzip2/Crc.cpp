// The bzip2 CRC-32: polynomial 0x04C11DB7 taken most significant bit first
// (the ZIP CRC uses the same polynomial bit-reversed). Eight tables let the
// bulk path advance by eight bytes per step.
#include "codecs/bzip2/Internal.h"

#include "common/Endian.h"

namespace ferro::codecs::bzip2 {

const CrcTables& crcTables()
{
    static const CrcTables tables = [] {
        CrcTables c{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t v = n << 24;
            for (int k = 0; k < 8; ++k)
                v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
            c.t[0][n] = v;
        }
        for (std::uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k)
                c.t[k][n] = (c.t[k - 1][n] << 8) ^ c.t[0][c.t[k - 1][n] >> 24];
        return c;
    }();
    return tables;
}

std::uint32_t crcUpdate(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count)
{
    const auto& t = crcTables().t;
    for (; count >= 8; count -= 8, bytes += 8) {
        const std::uint32_t hi = loadBe32(bytes) ^ crc;
        const std::uint32_t lo = loadBe32(bytes + 4);
        crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^ t[3][lo >> 24] ^
            t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
    }
    for (; count > 0; --count)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *bytes++];
    return crc;
}

std::uint32_t crcUpdateRun(std::uint32_t crc, std::uint8_t byte, std::size_t count)
{
    const auto& t = crcTables().t[0];
    for (; count > 0; --count)
        crc = (crc << 8) ^ t[(crc >> 24) ^ byte];
    return crc;
}

}  // namespace ferro::codecs::bzip2
