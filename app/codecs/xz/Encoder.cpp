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

namespace xz {

namespace {

// One .xz stream written chunk by chunk: the stream and block headers before
// the first chunk, then each piece as one uncompressed chunk; finish() writes
// the end of the block (when there is one), the index and the footer.
class ChunkWriter {
public:
    explicit ChunkWriter(ByteSink& sink) : m_sink(sink) {}

    // piece: 1 to kPieceBytes bytes.
    void add(ByteView piece)
    {
        const bool first = m_chunkBytes == 0;
        if (first) {
            writeStreamHeader(m_sink, kCheckCrc64);
            writeBlockHeader(m_sink);
        }
        std::uint8_t header[kLzma2UncompressedHeaderBytes];
        header[0] = first ? kLzma2UncompressedReset : kLzma2Uncompressed;
        storeBe16(header + 1, static_cast<std::uint16_t>(piece.size() - 1));
        m_sink.writeBytes(header);
        m_sink.writeBytes(piece);
        m_crc64 = updateCrc64(piece, m_crc64);
        m_chunkBytes += kLzma2UncompressedHeaderBytes + piece.size();
        m_uncompressed += piece.size();
    }

    // End marker, block padding, check, then index and footer; an empty
    // stream has no block.
    void finish()
    {
        std::vector<BlockRecord> records;
        if (m_chunkBytes == 0) {
            writeStreamHeader(m_sink, kCheckCrc64);
        } else {
            std::uint8_t tail[1 + 3 + 8] = {kLzma2End};
            const std::uint64_t blockBytes = kWriterBlockHeaderBytes + m_chunkBytes + 1;
            const std::size_t padding = static_cast<std::size_t>((4 - blockBytes % 4) % 4);
            storeLe64(tail + 1 + padding, m_crc64);
            m_sink.writeBytes(ByteView(tail, 1 + padding + 8));
            records.push_back({blockBytes + 8, m_uncompressed});
        }
        const std::uint64_t indexBytes = writeIndex(m_sink, records);
        writeStreamFooter(m_sink, indexBytes, kCheckCrc64);
    }

private:
    ByteSink& m_sink;
    std::uint64_t m_chunkBytes = 0;  // chunk headers and data so far
    std::uint64_t m_uncompressed = 0;
    std::uint64_t m_crc64 = 0;
};

}  // namespace

}  // namespace xz

void encodeXz(ByteSource& source, ByteSink& sink)
{
    const PositionRestorer restore(source);
    xz::ChunkWriter writer(sink);
    SourcePieces pieces(source);
    for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next())
        writer.add(piece);
    writer.finish();
}

// The chunks go through a ChunkSink, so that the sink gets writes of
// kPieceBytes rather than one per header.
struct XzStreamEncoder::State {
    explicit State(ByteSink& sink) : out([&sink](ByteView chunk) { sink.writeBytes(chunk); }), writer(out) {}
    ChunkSink out;
    xz::ChunkWriter writer;
};

XzStreamEncoder::XzStreamEncoder(ByteSink& sink) : StreamEncoder(sink), m_state(std::make_unique<State>(sink)) {}

XzStreamEncoder::~XzStreamEncoder() = default;

std::size_t XzStreamEncoder::consume(ByteView pending)
{
    std::size_t used = 0;
    while (pending.size() - used >= kPieceBytes) {
        m_state->writer.add(pending.subspan(used, kPieceBytes));
        used += kPieceBytes;
    }
    return used;
}

void XzStreamEncoder::finish(ByteView pending)
{
    if (!pending.empty())
        m_state->writer.add(pending);
    m_state->writer.finish();
    m_state->out.flush();
}

}  // namespace ferro::codecs
