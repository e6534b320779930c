// Literals section header (type and size format), then the literals: copied,
// repeated, or Huffman-decoded from one stream or four behind a jump table.
#include "codecs/zstd/Literals.h"

#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "codecs/zstd/Format.h"

#include <cstring>

namespace ferro::codecs::zstd {

namespace {

using Fail = ZstdLiteralsException;

}  // namespace

// Decodes one literals section in three moves: the low four bits of the first byte pick type and
// size format, the header gives the sizes, and the body is copied, repeated or Huffman-decoded
// into `out`. Sizes are checked against blockMax and the block before any literal is written. The
// tree in `state` outlives the call, so blocks of a frame must be decoded in order for a treeless
// section to find the tree it refers to.
std::size_t decodeLiterals(ByteView block, std::size_t blockMax, LiteralsState& state, std::uint8_t* out,
                           std::size_t& count)
{
    require<Fail>(!block.empty(), "Literals section is empty");
    const std::uint8_t* p = block.data();
    const auto type = static_cast<LiteralsType>(p[0] & 3);
    const unsigned sizeFormat = p[0] >> 2 & 3;

    if (type == LiteralsType::raw || type == LiteralsType::rle) {
        // Size_Format: bit 2 clear: 1 byte, 5-bit size; 1: 2 bytes, 12 bits;
        // 3: 3 bytes, 20 bits.
        std::size_t headerSize = 1;
        std::size_t size = 0;
        // Formats 0 and 2 both land here, because the upper format bit already belongs to the
        // size: 0x28 has format 2 and size 5.
        if ((sizeFormat & 1) == 0) {
            size = p[0] >> 3;
        } else if (sizeFormat == 1) {
            headerSize = 2;
            require<Fail>(block.size() >= headerSize, "Literals header is truncated");
            // The low four size bits sit above type and format: bytes 0x84 0x3E give 8 + 62 * 16 =
            // 1000.
            size = (p[0] >> 4) + (std::size_t(p[1]) << 4);
        } else {
            headerSize = 3;
            require<Fail>(block.size() >= headerSize, "Literals header is truncated");
            size = (p[0] >> 4) + (std::size_t(p[1]) << 4) + (std::size_t(p[2]) << 12);
        }
        // An RLE size is not bounded by the input, so this check alone keeps the memset inside
        // `out`.
        require<Fail>(size <= blockMax, "Literals are larger than a block");
        count = size;
        if (type == LiteralsType::rle) {
            require<Fail>(block.size() > headerSize, "RLE literal byte is missing");
            std::memset(out, p[headerSize], size);
            return headerSize + 1;
        }
        require<Fail>(block.size() - headerSize >= size, "Raw literals are truncated");
        std::memcpy(out, p + headerSize, size);
        return headerSize + size;
    }

    // Compressed and treeless: Size_Format 0 is one stream, the others four;
    // the two sizes take 10, 10, 14 or 18 bits each.
    std::size_t headerSize;
    std::size_t regenerated;
    std::size_t compressed;
    switch (sizeFormat) {
    case 0:
    case 1: {
        headerSize = 3;
        require<Fail>(block.size() >= headerSize, "Literals header is truncated");
        const std::uint32_t h = p[0] | p[1] << 8 | p[2] << 16;
        // Both formats share this layout and differ only in stream count. Bytes 46 1F 4B (hex)
        // give h = 0x4B1F46: format 1, 500 literals from 300 coded bytes.
        regenerated = h >> 4 & 0x3FF;
        compressed = h >> 14 & 0x3FF;
        break;
    }
    case 2: {
        headerSize = 4;
        require<Fail>(block.size() >= headerSize, "Literals header is truncated");
        const std::uint32_t h = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        regenerated = h >> 4 & 0x3FFF;
        compressed = h >> 18;
        break;
    }
    default: {
        headerSize = 5;
        require<Fail>(block.size() >= headerSize, "Literals header is truncated");
        const std::uint64_t h = p[0] | p[1] << 8 | p[2] << 16 | std::uint64_t(p[3]) << 24 | std::uint64_t(p[4]) << 32;
        regenerated = h >> 4 & 0x3FFFF;
        // No mask is needed: 40 header bits less 22 leave exactly the 18 of the size.
        compressed = static_cast<std::size_t>(h >> 22);
        break;
    }
    }
    require<Fail>(regenerated <= blockMax, "Literals are larger than a block");
    require<Fail>(compressed != 0 && compressed <= block.size() - headerSize, "Coded literals are truncated");

    ByteView coded = block.subspan(headerSize, compressed);
    if (type == LiteralsType::compressed) {
        // The compressed size includes the tree description, so the streams are what remains after
        // it.
        coded = coded.subspan(readHuffmanTree(coded, state.tree));
        // Set only once the tree has been read, so a throw on the first one leaves it false.
        state.hasTree = true;
    } else {
        require<Fail>(state.hasTree, "Treeless literals without an earlier tree");
    }
    require<Fail>(!coded.empty(), "Literal streams are missing");

    count = regenerated;
    if (sizeFormat == 0) {
        decodeHuffmanStream(state.tree, coded, regenerated, out);
    } else {
        require<Fail>(coded.size() >= 10, "Four streams need at least ten bytes");
        // The first three streams each carry (n + 3) / 4 literals; with n = 5 that would be 6,
        // more than there are.
        require<Fail>(regenerated >= 6, "Four streams need at least six literals");
        const std::size_t s1 = coded[0] | coded[1] << 8;
        const std::size_t s2 = coded[2] | coded[3] << 8;
        const std::size_t s3 = coded[4] | coded[5] << 8;
        require<Fail>(s1 != 0 && s2 != 0 && s3 != 0, "Jump table declares an empty stream");
        // The fourth size is not stored but is the remainder, and the strict comparison leaves it
        // at least one byte: 40 bytes with sizes 10, 10, 10 leave 4.
        require<Fail>(6 + s1 + s2 + s3 < coded.size(), "Jump table overruns the streams");
        decodeHuffmanFourStreams(state.tree, coded, regenerated, out);
    }
    return headerSize + compressed;
}

}  // namespace ferro::codecs::zstd
