// Frame header fields, in their order: Frame_Header_Descriptor,
// Window_Descriptor, Dictionary_ID, Frame_Content_Size. The writer takes the
// smallest content size field that holds the size.
#include "codecs/zstd/FrameHeader.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "codecs/zstd/Format.h"

#include <string>

namespace ferro::codecs::zstd {

namespace {

using Fail = ZstdFrameException;

// Sizes above 2^53 + 255 are refused while they are read, before any shift
// could lose bits.
constexpr std::uint64_t kContentSizeGuard = std::uint64_t(1) << 45;

}  // namespace

// Walks the header with pos, an index into bytes that counts the magic, and checks the length
// before each field, so short input raises instead of being read past its end. The magic is not
// compared here; decodeFrames does that first.
FrameHeader parseFrameHeader(ByteView bytes, std::uint64_t windowLimit)
{
    require<Fail>(bytes.size() >= 5, "Frame header is missing");
    FrameHeader h;
    const std::uint8_t descriptor = bytes[4];
    require<Fail>((descriptor & 0x08) == 0, "Reserved bit is set in the frame header");
    const bool singleSegment = descriptor & 0x20;
    h.hasChecksum = descriptor & 0x04;
    static constexpr unsigned kDictionaryIdBytes[4] = {0, 1, 2, 4};
    const unsigned dictionaryIdBytes = kDictionaryIdBytes[descriptor & 3];
    const unsigned sizeFlag = descriptor >> 6;
    // Flag 0 means one byte in a single-segment frame and no field otherwise; flags 1, 2 and 3
    // give 2, 4 and 8 bytes.
    const unsigned contentSizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : 1u << sizeFlag;

    std::size_t pos = 5;
    if (!singleSegment) {
        require<Fail>(bytes.size() >= 6, "Window descriptor is missing");
        const unsigned exponent = bytes[5] >> 3;
        const unsigned mantissa = bytes[5] & 7;
        // The mantissa adds eighths of the base: byte 0x0A has exponent 1 and mantissa 2, so 2048
        // + 2 * 256 = 2560. The largest shift is 41, well within 64 bits.
        const std::uint64_t windowBase = std::uint64_t(1) << (10 + exponent);
        h.windowSize = windowBase + windowBase / 8 * mantissa;
        pos = 6;
    }
    require<Fail>(bytes.size() >= pos + dictionaryIdBytes, "Dictionary id is truncated");
    for (unsigned i = 0; i < dictionaryIdBytes; ++i)
        h.dictionaryId |= std::uint32_t(bytes[pos + i]) << (8 * i);
    pos += dictionaryIdBytes;
    require<Fail>(bytes.size() >= pos + contentSizeBytes, "Frame content size is truncated");
    if (contentSizeBytes) {
        std::uint64_t size = 0;
        for (unsigned i = contentSizeBytes; i-- > 0;) {
            require<Fail>(size <= kContentSizeGuard, "Frame content size is too large to decode");
            size = size << 8 | bytes[pos + i];
        }
        // The two-byte form stores the size less 256, so it covers 256 to 65791.
        if (contentSizeBytes == 2)
            size += 256;
        h.contentSize = size;
    }
    pos += contentSizeBytes;
    // A single-segment frame has at least one size byte, so contentSize is set by now. The limit
    // below then applies to the content size as well.
    if (singleSegment)
        h.windowSize = *h.contentSize;
    require<OutputLimitException>(h.windowSize <= windowLimit, [&] {
        return "Window of " + std::to_string(h.windowSize) + " bytes is above the " + std::to_string(windowLimit) +
            " limit";
    });
    h.headerBytes = pos - 4;
    return h;
}

std::size_t writeFrameHeader(std::uint8_t* out, std::uint64_t contentSize, bool singleSegment, unsigned windowLog,
                             bool checksum)
{
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i)
        out[size++] = static_cast<std::uint8_t>(kFrameMagic >> (8 * i));
    const std::uint64_t n = contentSize;
    // Four bytes is the default. It also takes sizes below 256 without a single segment, where
    // flag 0 would mean no field and the two-byte form cannot go that low.
    unsigned sizeFlag = 2;
    unsigned sizeBytes = 4;
    if (singleSegment && n < 256) {
        sizeFlag = 0;
        sizeBytes = 1;
    } else if (n >= 256 && n <= 65791) {
        sizeFlag = 1;
        sizeBytes = 2;
    } else if (n > 0xFFFFFFFEull) {
        sizeFlag = 3;
        sizeBytes = 8;
    }
    // The dictionary bits stay zero. A single segment with checksum and sizeFlag 1 gives 0x64.
    out[size++] = static_cast<std::uint8_t>(sizeFlag << 6 | (singleSegment ? 1u : 0u) << 5 | (checksum ? 1u : 0u) << 2);
    // windowLog must be at least 10, or the subtraction wraps. The mantissa is zero: 20 is written
    // as 0x50 and parsed as 2^20.
    if (!singleSegment)
        out[size++] = static_cast<std::uint8_t>((windowLog - 10) << 3);
    // Undoes the parser's offset: 300 is stored as 44.
    const std::uint64_t field = sizeBytes == 2 ? n - 256 : n;
    for (unsigned i = 0; i < sizeBytes; ++i)
        out[size++] = static_cast<std::uint8_t>(field >> (8 * i));
    return size;
}

}  // namespace ferro::codecs::zstd
