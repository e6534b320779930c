// zstd decoding beside libzstd (the reference decoder, linked only into this
// target): on every input both must give the same answer, and the same bytes
// when they accept. Known, deliberate differences are allowed and listed in
// stricterHere(); libzstd 1.5.4's refusal of a zero sequence count in its
// two-byte form (fixed in later releases) is recognised by walking the blocks,
// as are the pre-RFC frames it also decodes.
#include "FuzzSupport.h"

#include "codecs/CodecErrors.h"
#include "codecs/Zstd.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace ferro::codecs;
using namespace ferro::fuzz;

namespace {

constexpr std::size_t kCap = 512 << 10;

struct FrameFacts {
    unsigned long long smallestWindow = ~0ull;
    bool twoByteZeroCount = false;
    bool legacyFrame = false;  // a pre-RFC frame (zstd v0.1 to v0.7)
};

// Walks the frames and blocks as far as they are well formed.
FrameFacts factsOf(const std::uint8_t* data, std::size_t size)
{
    FrameFacts facts;
    while (size >= 4) {
        const std::uint32_t magic = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
        if (magic >= 0xFD2FB51E && magic <= 0xFD2FB527) {
            facts.legacyFrame = true;
            break;
        }
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, data, size) != 0)
            break;
        const std::size_t frameSize = ZSTD_findFrameCompressedSize(data, size);
        const std::size_t available = ZSTD_isError(frameSize) ? size : frameSize;
        if (header.frameType == ZSTD_frame) {
            facts.smallestWindow = std::min(facts.smallestWindow, header.windowSize);
            std::size_t at = header.headerSize;
            while (at + 3 <= available) {
                const std::uint32_t h = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
                const std::size_t blockSize = h >> 3;
                const unsigned type = h >> 1 & 3;
                at += 3;
                if (type == 2 && at + blockSize <= available && blockSize > 0) {
                    const std::uint8_t* b = data + at;
                    const unsigned litType = b[0] & 3, format = b[0] >> 2 & 3;
                    std::size_t litSection = 0;
                    if (litType < 2) {
                        const std::size_t headerBytes = (format & 1) == 0 ? 1 : format == 1 ? 2 : 3;
                        std::size_t n = headerBytes == 1 ? b[0] >> 3 : b[0] >> 4;
                        if (headerBytes >= 2 && blockSize >= 2)
                            n += std::size_t(b[1]) << 4;
                        if (headerBytes == 3 && blockSize >= 3)
                            n += std::size_t(b[2]) << 12;
                        litSection = headerBytes + (litType == 1 ? 1 : n);
                    } else {
                        const std::size_t headerBytes = format < 2 ? 3 : format == 2 ? 4 : 5;
                        if (blockSize >= headerBytes) {
                            std::uint64_t v = 0;
                            for (std::size_t i = 0; i < headerBytes; ++i)
                                v |= std::uint64_t(b[i]) << (8 * i);
                            const unsigned bits = format < 2 ? 10 : format == 2 ? 14 : 18;
                            litSection = headerBytes + ((v >> (4 + bits)) & ((1u << bits) - 1));
                        }
                    }
                    if (litSection + 2 <= blockSize && b[litSection] == 0x80 && b[litSection + 1] == 0)
                        facts.twoByteZeroCount = true;
                }
                at += type == 1 ? 1 : blockSize;
                if (h & 1)
                    break;
            }
        }
        if (ZSTD_isError(frameSize))
            break;
        data += frameSize;
        size -= frameSize;
    }
    return facts;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Refusals of ours that libzstd 1.5.4 does not make, each on purpose: the
// window limit; block, literals and output sizes held to the frame's block
// maximum (min(window, 128 KiB)) where libzstd uses 128 KiB; data after a
// zero sequence count; Huffman codes limited to 11 bits (libzstd takes 12);
// offsets into history beyond what the window keeps; a repeat offset of 0,
// which libzstd 1.5.4 turns into 1 and later releases refuse; FSE-coded
// Huffman weights whose bitstream cannot hold the two initial states, from
// which libzstd 1.5.4 still takes two weights.
bool stricterHere(const std::string& failure, const FrameFacts& facts, std::size_t theirSize)
{
    const bool smallBlocks = facts.smallestWindow < 131072;
    if (startsWith(failure, "Window of ") || startsWith(failure, "Extraneous data present") ||
        startsWith(failure, "Repeat offset underflows") ||
        startsWith(failure, "Weight bitstream lacks its two initial states") ||
        startsWith(failure, "Sequence bitstream was not fully consumed") ||
        startsWith(failure, "Reserved bits in the compression modes") ||
        startsWith(failure, "A stream was not consumed to its end") ||
        startsWith(failure, "Stream length does not match its literals") ||
        startsWith(failure, "A stream is shorter than its literals") ||
        startsWith(failure, "Stream is shorter than its literals") || startsWith(failure, "Stream ends in a zero byte"))
        return true;
    // libzstd 1.5.4 decoding in one call sizes RLE blocks only by the
    // destination, so an RLE block above 128 KiB passes there whatever the window.
    if (startsWith(failure, "Block of "))
        return true;
    if (smallBlocks &&
        (startsWith(failure, "Literals are larger than a block") ||
         startsWith(failure, "Block output is larger than a block") ||
         startsWith(failure, "Sequences ran past the block")))
        return true;
    if (startsWith(failure, "Table log 12 ") || startsWith(failure, "Weight 12 "))
        return true;
    if (startsWith(failure, "Match offset ") && theirSize > facts.smallestWindow)
        return true;
    // Debian's libzstd also decodes the pre-RFC formats of zstd v0.x.
    if (failure == "Not a zstd frame" && facts.legacyFrame)
        return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;  // we refuse an empty input; libzstd calls it empty content
    MemorySource source(ByteView(data, size));
    MemorySink sink(0);
    bool oursOk = false;
    std::string failure;
    try {
        decodeZstd(source, sink, static_cast<std::int64_t>(kCap));
        oursOk = true;
    } catch (const OutputLimitException& e) {
        failure = e.message();
    } catch (const ArchiveFormatException& e) {
        failure = e.message();
    }

    static std::uint8_t* theirs = new std::uint8_t[kCap];
    const std::size_t got = ZSTD_decompress(theirs, kCap, data, size);
    const bool theirsOk = !ZSTD_isError(got);

    if (oursOk && theirsOk) {
        check(sink.length() == got && (got == 0 || std::memcmp(sink.bytes().data(), theirs, got) == 0));
        return 0;
    }
    if (!oursOk && !theirsOk)
        return 0;
    const FrameFacts facts = factsOf(data, size);
    if (oursOk) {
        // Accepted here, refused there: only the two-byte zero count.
        check(facts.twoByteZeroCount);
        return 0;
    }
    // Refused here, accepted there.
    check(stricterHere(failure, facts, got));
    return 0;
}
