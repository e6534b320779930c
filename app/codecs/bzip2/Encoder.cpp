// encodeBzip2 and Bzip2StreamEncoder: the stream header "BZh9", the initial
// run-length stage (runs of 4 to 255 equal bytes become four bytes and a
// count), the block cut, the block and combined CRCs and the end of stream.
//
// Like the reference encoder fed by its command-line tool, a block is coded
// as soon as the run-length stage has produced kRunStageCutBytes bytes, before
// the next input byte; the run still open then belongs to the next block.
#include "codecs/Bzip2.h"

#include "codecs/bzip2/BitWriter.h"
#include "codecs/bzip2/BlockEncoder.h"
#include "codecs/bzip2/Internal.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace ferro::codecs {

namespace bzip2 {

namespace {

class StreamWriter {
public:
    // expectedBytes, when known, is the whole input's length: small inputs
    // then get a block buffer of their size instead of the full 900000 bytes.
    StreamWriter(ByteSink& sink, std::optional<std::uint64_t> expectedBytes) : m_out(sink)
    {
        if (expectedBytes)
            reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*expectedBytes, kMaxBlockBytes)));
    }

    void add(ByteView bytes)
    {
        writeHeader();
        reserve(bytes.size());
        std::uint8_t* block = m_block.data();
        for (const std::uint8_t b : bytes) {
            if (m_length >= kRunStageCutBytes) {
                codeBlock();
                reserve(bytes.size());
                block = m_block.data();
            }
            if (b == m_runByte && m_runLength < 255) {
                ++m_runLength;
                continue;
            }
            if (m_runLength > 0)
                closeRun(block);
            m_runByte = b;
            m_runLength = 1;
        }
    }

    void finish()
    {
        writeHeader();
        if (m_length >= kRunStageCutBytes)
            codeBlock();
        if (m_runLength > 0) {
            reserve(0);
            closeRun(m_block.data());
        }
        if (m_length > 0)
            codeBlock();
        m_out.put48(kEndMagic);
        m_out.put(32, m_combinedCrc);
        m_out.finish();
    }

private:
    void writeHeader()
    {
        if (m_headerWritten)
            return;
        m_headerWritten = true;
        for (const std::uint8_t b : {kHeaderB, kHeaderZ, kHeaderH, std::uint8_t('0' + kEncoderLevel)})
            m_out.put(8, b);
    }

    // Room for what `more` input bytes can add to the block (at most 5 per 4,
    // plus the open run), never more than a full block.
    void reserve(std::size_t more)
    {
        const std::size_t need =
            std::min<std::size_t>(kMaxBlockBytes, m_length + more + more / 4 + 16) + BlockSorter::kOvershootBytes;
        if (m_block.size() < need)
            m_block.resize(std::max(need, std::min<std::size_t>(2 * m_block.size(), kMaxBlockBytes + 64)));
    }

    void closeRun(std::uint8_t* block)
    {
        const auto b = static_cast<std::uint8_t>(m_runByte);
        m_blockCrc = crcUpdateRun(m_blockCrc, b, m_runLength);
        const std::uint32_t stored = std::min<std::uint32_t>(m_runLength, 4);
        for (std::uint32_t k = 0; k < stored; ++k)
            block[m_length++] = b;
        if (m_runLength >= 4)
            block[m_length++] = static_cast<std::uint8_t>(m_runLength - 4);
        m_runLength = 0;
    }

    void codeBlock()
    {
        const std::uint32_t crc = ~m_blockCrc;
        m_encoder.encode(m_block.data(), m_length, crc, m_out);
        m_combinedCrc = std::rotl(m_combinedCrc, 1) ^ crc;
        m_length = 0;
        m_blockCrc = 0xFFFFFFFFu;
    }

    BitWriter m_out;
    BlockEncoder m_encoder;
    std::vector<std::uint8_t> m_block;
    std::uint32_t m_length = 0;
    int m_runByte = -1;  // none before the first byte
    std::uint32_t m_runLength = 0;
    std::uint32_t m_blockCrc = 0xFFFFFFFFu;
    std::uint32_t m_combinedCrc = 0;
    bool m_headerWritten = false;
};

}  // namespace

}  // namespace bzip2

void encodeBzip2(ByteSource& source, ByteSink& sink)
{
    bzip2::StreamWriter writer(sink, source.remaining());
    SourcePieces pieces(source);
    for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next())
        writer.add(piece);
    writer.finish();
}

struct Bzip2StreamEncoder::State {
    explicit State(ByteSink& sink) : writer(sink, std::nullopt) {}
    bzip2::StreamWriter writer;
};

Bzip2StreamEncoder::Bzip2StreamEncoder(ByteSink& sink) : StreamEncoder(sink), m_state(std::make_unique<State>(sink)) {}

Bzip2StreamEncoder::~Bzip2StreamEncoder() = default;

std::size_t Bzip2StreamEncoder::consume(ByteView pending)
{
    m_state->writer.add(pending);
    return pending.size();
}

void Bzip2StreamEncoder::finish(ByteView pending)
{
    if (!pending.empty())
        m_state->writer.add(pending);
    m_state->writer.finish();
}

}  // namespace ferro::codecs
