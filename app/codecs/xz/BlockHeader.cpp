// Block header parsing and writing. Fields are read in header order and the
// CRC-32 is compared last, so a damaged header reports the first field that
// does not make sense.
#include "codecs/xz/BlockHeader.h"

#include "codecs/Checksums.h"
#include "codecs/xz/Internal.h"
#include "codecs/xz/Vli.h"
#include "common/Endian.h"

#include <string>

namespace ferro::codecs::xz {

namespace {

constexpr unsigned kMaxFilters = 4;
constexpr std::uint8_t kReservedFlags = 0x3C;
constexpr std::uint8_t kHasCompressedSize = 0x40;
constexpr std::uint8_t kHasUncompressedSize = 0x80;

// Even bytes give powers of two and odd bytes one and a half times that: 0 gives 2 << 11 = 4096, 1
// gives 3 << 11 = 6144 and 22 gives 2 << 22 = 8 MiB. The caller must have refused bytes above 40.
std::uint32_t lzma2Dictionary(std::uint8_t byte)
{
    // The formula would shift 2 left by 31 here, which wraps to 0 in 32 bits, so the largest size
    // is given as 4 GiB - 1.
    if (byte == 40)
        return 0xFFFFFFFF;
    return (2u | (byte & 1u)) << (byte / 2 + 11);
}

}  // namespace

BlockHeaderInfo readBlockHeader(Input& input, std::uint64_t maxDictionaryBytes)
{
    BlockHeaderInfo info;
    // Reads the size byte before any fill(), so the caller must already have one byte buffered. A
    // size byte of 2 means (2 + 1) * 4 = 12 bytes, CRC included.
    const std::size_t size = (std::size_t{input.data()[0]} + 1) * 4;
    if (input.fill(size) < size)
        containerError("Truncated block header");
    const std::uint8_t* h = input.data();
    const std::uint8_t* p = h + 2;
    const std::uint8_t* const end = h + size - 4;  // the CRC-32 follows
    info.headerBytes = size;

    const std::uint8_t flags = h[1];
    if (flags & kReservedFlags)
        containerError("Reserved bit is set in the block flags");
    if (flags & kHasCompressedSize) {
        info.compressedSize = decodeVli(p, end);
        if (!info.compressedSize)
            containerError("Invalid compressed length in block header");
    }
    if (flags & kHasUncompressedSize) {
        info.uncompressedSize = decodeVli(p, end);
        if (!info.uncompressedSize)
            containerError("Invalid uncompressed length in block header");
    }

    const unsigned filterCount = (flags & 3u) + 1;
    std::uint64_t ids[kMaxFilters];
    for (unsigned i = 0; i < filterCount; ++i) {
        const std::optional<std::uint64_t> id = decodeVli(p, end);
        const std::optional<std::uint64_t> propertiesSize = id ? decodeVli(p, end) : std::nullopt;
        // Comparing with the bytes left before p moves keeps p from passing end. A missing ID also
        // lands here, because it leaves propertiesSize empty.
        if (!propertiesSize || *propertiesSize > static_cast<std::uint64_t>(end - p))
            containerError("Invalid filter in block header");
        const std::uint8_t* properties = p;
        p += *propertiesSize;
        // An unknown ID is only recorded here; the chain test after the CRC refuses it, so a
        // damaged ID shows up as a checksum error rather than as an unsupported filter.
        ids[i] = *id;
        if (*id == kFilterDelta) {
            if (*propertiesSize != 1)
                containerError("Invalid delta filter distance");
        } else if (*id == kFilterX86) {
            // Without properties the start offset keeps its default of 0.
            if (*propertiesSize == 4)
                info.x86StartOffset = loadLe32(properties);
            else if (*propertiesSize != 0)
                containerError("Invalid x86 filter start offset");
        } else if (*id == kFilterLzma2) {
            if (*propertiesSize != 1 || properties[0] > 40)
                containerError("Invalid LZMA dictionary size");
            info.dictionaryBytes = lzma2Dictionary(properties[0]);
            // Tested before the CRC and before the size is handed to the history. decodeXz
            // recognises this error by the opening words of its message, so the two texts must
            // change together.
            if (info.dictionaryBytes > maxDictionaryBytes)
                containerError("LZMA dictionary size " + std::to_string(info.dictionaryBytes) +
                               " exceeds maxDictionarySize " + std::to_string(maxDictionaryBytes));
        }
    }
    for (; p < end; ++p) {
        if (*p != 0)
            containerError("Invalid block header padding");
    }
    if (updateCrc32(ByteView(h, size - 4)) != loadLe32(end))
        containerError("Invalid block header CRC checksum");

    const bool lzma2Alone = filterCount == 1 && ids[0] == kFilterLzma2;
    const bool x86ThenLzma2 = filterCount == 2 && ids[0] == kFilterX86 && ids[1] == kFilterLzma2;
    if (!lzma2Alone && !x86ThenLzma2)
        containerError("Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported");
    info.x86 = x86ThenLzma2;
    // Nothing is consumed until the whole header has passed, since h, p and end point into the
    // input's buffer.
    input.consume(size);
    return info;
}

void writeBlockHeader(ByteSink& sink)
{
    std::uint8_t h[kWriterBlockHeaderBytes] = {
        kWriterBlockHeaderBytes / 4 - 1,  // Block Header Size
        0x00,                             // Block Flags: one filter, no sizes
        kFilterLzma2,
        0x01,
        kWriterDictionaryByte,
        0x00,
        0x00,
        0x00,  // Header Padding
    };
    // Covers the eight bytes before the CRC field, the same range the reader checks as size - 4.
    storeLe32(h + 8, updateCrc32(ByteView(h, 8)));
    sink.writeBytes(h);
}

}  // namespace ferro::codecs::xz
