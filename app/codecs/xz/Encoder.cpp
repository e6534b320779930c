// The .xz writer. It does not compress: the data goes into LZMA2 uncompressed
// chunks of up to 64 KiB in one block, checked with CRC-64, so any .xz reader
// accepts it and memory does not depend on the input's length.
//
// Layout: stream header | block header (12 bytes) | per piece: 01 or 02,
// size - 1 (16-bit big-endian), the bytes | 00 | zero padding to 4 | CRC-64 |
// index | footer. An empty input has no block.
#include "codecs/Xz.h"

#include "codecs/Checksums.h"
#include "codecs/xz/BlockHeader.h"
#include "codecs/xz/Index.h"
#include "codecs/xz/Internal.h"
#include "codecs/xz/StreamHeader.h"
#include "common/Endian.h"

namespace ferro::codecs {

namespace {

constexpr std::uint8_t kChunkDictionaryReset = 0x01;  // uncompressed, resets the dictionary
constexpr std::uint8_t kChunkPlain = 0x02;            // uncompressed
constexpr std::uint8_t kEndMarker = 0x00;
constexpr std::size_t kChunkHeaderBytes = 3;

void writeUncompressedChunk(ByteSink& sink, ByteView piece, bool first)
{
    std::uint8_t header[kChunkHeaderBytes];
    header[0] = first ? kChunkDictionaryReset : kChunkPlain;
    storeBe16(header + 1, static_cast<std::uint16_t>(piece.size() - 1));
    sink.writeBytes(header);
    sink.writeBytes(piece);
}

// End marker, block padding, check, then index and footer. chunkBytes = 0
// means no block was written.
void writeTrailer(ByteSink& sink, std::uint64_t chunkBytes, std::uint64_t uncompressed, std::uint64_t crc64)
{
    std::vector<xz::BlockRecord> records;
    if (chunkBytes > 0) {
        std::uint8_t tail[1 + 3 + 8] = {kEndMarker};
        const std::uint64_t blockBytes = xz::kWriterBlockHeaderBytes + chunkBytes + 1;
        const std::size_t padding = static_cast<std::size_t>((4 - blockBytes % 4) % 4);
        storeLe64(tail + 1 + padding, crc64);
        sink.writeBytes(ByteView(tail, 1 + padding + 8));
        records.push_back({blockBytes + 8, uncompressed});
    }
    const std::uint64_t indexBytes = xz::writeIndex(sink, records);
    xz::writeStreamFooter(sink, indexBytes, xz::kCheckCrc64);
}

}  // namespace

void encodeXz(ByteSource& source, ByteSink& sink)
{
    const PositionRestorer restore(source);

    xz::writeStreamHeader(sink, xz::kCheckCrc64);
    SourcePieces pieces(source);
    std::uint64_t chunkBytes = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t crc64 = 0;
    for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        if (chunkBytes == 0)
            xz::writeBlockHeader(sink);
        writeUncompressedChunk(sink, piece, chunkBytes == 0);
        crc64 = updateCrc64(piece, crc64);
        chunkBytes += kChunkHeaderBytes + piece.size();
        uncompressed += piece.size();
    }
    writeTrailer(sink, chunkBytes, uncompressed, crc64);
}

XzStreamEncoder::XzStreamEncoder(ByteSink& sink)
    : StreamEncoder(sink), m_out([this](ByteView chunk) { this->sink().writeBytes(chunk); })
{
}

XzStreamEncoder::~XzStreamEncoder() = default;

void XzStreamEncoder::writeChunk(ByteView piece)
{
    if (!m_blockStarted) {
        xz::writeStreamHeader(m_out, xz::kCheckCrc64);
        xz::writeBlockHeader(m_out);
    }
    writeUncompressedChunk(m_out, piece, !m_blockStarted);
    m_blockStarted = true;
    m_crc64 = updateCrc64(piece, m_crc64);
    m_chunkBytes += kChunkHeaderBytes + piece.size();
    m_uncompressed += piece.size();
}

std::size_t XzStreamEncoder::consume(ByteView pending)
{
    std::size_t used = 0;
    while (pending.size() - used >= kPieceBytes) {
        writeChunk(pending.subspan(used, kPieceBytes));
        used += kPieceBytes;
    }
    return used;
}

void XzStreamEncoder::finish(ByteView pending)
{
    if (!pending.empty())
        writeChunk(pending);
    if (!m_blockStarted)
        xz::writeStreamHeader(m_out, xz::kCheckCrc64);
    writeTrailer(m_out, m_chunkBytes, m_uncompressed, m_crc64);
    m_out.flush();
}

}  // namespace ferro::codecs
