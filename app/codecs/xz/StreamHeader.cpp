// Stream header and footer of the .xz format.
#include "codecs/xz/StreamHeader.h"

#include "codecs/Checksums.h"
#include "codecs/xz/Internal.h"
#include "common/Endian.h"

#include <cstring>

namespace ferro::codecs::xz {

std::uint8_t readStreamHeader(Input& input)
{
    // Nothing is consumed until every check has passed, so h keeps pointing at the header bytes
    // throughout.
    if (input.fill(kStreamHeaderBytes) < kStreamHeaderBytes)
        containerError("Truncated stream header");
    const std::uint8_t* h = input.data();
    if (std::memcmp(h, kHeaderMagic, sizeof kHeaderMagic) != 0)
        containerError("Invalid XZ stream header signature");
    // Stream Flags: a reserved zero byte, then four reserved bits and the check ID.
    if (h[6] != 0 || (h[7] & 0xF0) != 0)
        containerError("Invalid stream flags");
    // The CRC covers only the two flag bytes. The reserved bits are tested before it, so a flipped
    // reserved bit is reported as invalid flags, not as a CRC mismatch.
    if (updateCrc32(ByteView(h + 6, 2)) != loadLe32(h + 8))
        containerError("Invalid stream header CRC checksum");
    const std::uint8_t flags = h[7];
    input.consume(kStreamHeaderBytes);
    return flags;
}

void readStreamFooter(Input& input, std::uint64_t indexBytes, std::uint8_t headerFlags)
{
    if (input.fill(kStreamFooterBytes) < kStreamFooterBytes)
        containerError("Truncated stream footer");
    const std::uint8_t* f = input.data();
    const std::uint32_t crc = loadLe32(f);
    const std::uint64_t backwardSize = loadLe32(f + 4);
    // The footer stores the index size in 4-byte units less one, so a stored 1 means 8 bytes. The
    // 64-bit type keeps the sum and product from wrapping when the field is 0xFFFFFFFF.
    if ((backwardSize + 1) * 4 != indexBytes)
        containerError("Stream footer has invalid index size");
    if (f[8] != 0)
        containerError("Invalid stream footer flags");
    // Equality with the header's byte also covers the reserved bits, which readStreamHeader has
    // already required to be zero.
    if (f[9] != headerFlags)
        containerError("Stream footer flags don't match the header flags");
    if (updateCrc32(ByteView(f + 4, 6)) != crc)
        containerError("Invalid stream footer CRC checksum");
    if (std::memcmp(f + 10, kFooterMagic, sizeof kFooterMagic) != 0)
        containerError("Invalid XZ stream footer signature");
    input.consume(kStreamFooterBytes);
}

// checkId must fit in four bits, since readStreamHeader refuses a flags byte with any of the upper
// four set.
void writeStreamHeader(ByteSink& sink, std::uint8_t checkId)
{
    std::uint8_t h[kStreamHeaderBytes];
    std::memcpy(h, kHeaderMagic, sizeof kHeaderMagic);
    h[6] = 0;
    h[7] = checkId;
    storeLe32(h + 8, updateCrc32(ByteView(h + 6, 2)));
    sink.writeBytes(h);
}

void writeStreamFooter(ByteSink& sink, std::uint64_t indexBytes, std::uint8_t checkId)
{
    std::uint8_t f[kStreamFooterBytes];
    // Inverse of the reader's formula: 8 index bytes are stored as 1. indexBytes must be a nonzero
    // multiple of 4, since zero would wrap around.
    storeLe32(f + 4, static_cast<std::uint32_t>(indexBytes / 4 - 1));
    f[8] = 0;
    f[9] = checkId;
    // The CRC sits in front of the bytes it covers, so the size and both flag bytes must be filled
    // in first. The magic is outside it.
    storeLe32(f, updateCrc32(ByteView(f + 4, 6)));
    std::memcpy(f + 10, kFooterMagic, sizeof kFooterMagic);
    sink.writeBytes(f);
}

}  // namespace ferro::codecs::xz
