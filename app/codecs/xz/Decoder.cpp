// decodeXz: the .xz container around LZMA2 blocks. Streams follow one another,
// separated by stream padding (zero bytes in multiples of four); each holds
// blocks, an index that must describe exactly the blocks decoded, and a
// footer that must agree with the header and the index.
#include "codecs/Xz.h"

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "codecs/xz/Bcj.h"
#include "codecs/xz/BlockHeader.h"
#include "codecs/xz/Check.h"
#include "codecs/xz/History.h"
#include "codecs/xz/Index.h"
#include "codecs/xz/Input.h"
#include "codecs/xz/Internal.h"
#include "codecs/xz/Lzma2.h"
#include "codecs/xz/LzmaDecoder.h"
#include "codecs/xz/StreamHeader.h"

#include <vector>

namespace ferro::codecs {

namespace xz {
namespace {

// Decodes all streams of one source in a single forward pass. The LZMA state and the history are
// members because blocks of one stream share them; decodeStream() resets both for each new stream.
class XzDecoder {
public:
    XzDecoder(ByteSource& source, ByteSink& sink, std::uint64_t maxDictionaryBytes)
        : m_input(source), m_sink(sink), m_maxDictionaryBytes(maxDictionaryBytes)
    {
    }

    void run()
    {
        // The body runs before the input is tested, so even an empty source must get through
        // readStreamHeader().
        do {
            decodeStream();
            std::uint64_t zeros = 0;
            // A run of zeros can be longer than what is buffered, so zeros adds up over several
            // fills. Eight zeros pass, six give 6 % 4 = 2 and fail.
            while (m_input.fill(1) > 0 && m_input.data()[0] == 0) {
                std::size_t n = 0;
                while (n < m_input.available() && m_input.data()[n] == 0)
                    ++n;
                m_input.consume(n);
                zeros += n;
            }
            if (zeros % 4 != 0)
                containerError("Stream padding is not a multiple of four bytes");
        } while (m_input.fill(1) > 0);
    }

private:
    void decodeStream()
    {
        m_streamStart = m_input.consumed();
        const std::uint8_t flags = readStreamHeader(m_input);
        const unsigned checkId = flags & 0x0F;
        m_lzma.resetState();
        m_history.reset();
        std::vector<BlockRecord> blocks;
        for (;;) {
            if (m_input.fill(1) == 0)
                containerError("Stream ended without a footer");
            // A block header's size byte is never zero, so a zero here starts the index. It is
            // only peeked at, leaving the byte for readIndex() or readBlockHeader() to read.
            if (m_input.data()[0] == 0)
                break;
            blocks.push_back(decodeBlock(checkId));
        }
        const std::uint64_t indexBytes = readIndex(m_input, blocks);
        readStreamFooter(m_input, indexBytes, flags);
    }

    // Decoded bytes run from LZMA2 through the optional x86 stage into the CheckingSink and then
    // the output, so the count and the check describe the data after filtering.
    BlockRecord decodeBlock(unsigned checkId)
    {
        const BlockHeaderInfo header = readBlockHeader(m_input, m_maxDictionaryBytes);
        m_history.setDictionary(header.dictionaryBytes);
        CheckingSink checked(m_sink, checkId);
        Lzma2Decoder lzma2(m_lzma, m_history);
        // Taken after the header was consumed and compared before padding is read, so the
        // difference is the LZMA2 data alone.
        const std::uint64_t dataStart = m_input.consumed();
        if (header.x86) {
            X86Stage filter(checked, header.x86StartOffset);
            lzma2.decodeBlock(m_input, filter);
            // Must come before count() and matches(): the stage may still hold the block's last
            // few bytes, which would otherwise be missing from the output, the size and the check.
            filter.finish();
        } else {
            lzma2.decodeBlock(m_input, checked);
        }
        const std::uint64_t compressed = m_input.consumed() - dataStart;
        if (header.compressedSize && *header.compressedSize != compressed)
            containerError("Compressed data doesn't match the length in the block header");
        if (header.uncompressedSize && *header.uncompressedSize != checked.count())
            containerError("Uncompressed data doesn't match the length in the block header");

        // Alignment counts from the stream's start, not the source's. With a 12-byte stream
        // header, a 12-byte block header and 5 bytes of data, position 29 needs three zeros to
        // reach 32.
        while ((m_input.consumed() - m_streamStart) % 4 != 0) {
            if (m_input.fill(1) == 0 || m_input.data()[0] != 0)
                containerError("Invalid block padding");
            m_input.consume(1);
        }
        const std::size_t checkBytes = checkFieldBytes(checkId);
        if (m_input.fill(checkBytes) < checkBytes)
            containerError("Block check is truncated");
        if (!checked.matches(m_input.data()))
            containerError("Block check value does not match the decoded data");
        m_input.consume(checkBytes);
        // The size kept for the index leaves the padding out: a 12-byte header, 5 data bytes and
        // an 8-byte check give 25, though the block takes up 28.
        return {header.headerBytes + compressed + checkBytes, checked.count()};
    }

    Input m_input;
    ByteSink& m_sink;
    std::uint64_t m_maxDictionaryBytes;
    std::uint64_t m_streamStart = 0;
    LzmaDecoder m_lzma;
    History m_history;
};

[[noreturn]] void invalidArchive(const std::string& text)
{
    throw ArchiveFormatException("Invalid XZ archive: " + text);
}

}  // namespace
}  // namespace xz

void decodeXz(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize,
              std::uint64_t maxDictionarySize)
{
    withOutputLimit(sink, maxOutputSize, [&](ByteSink& out) {
        guardDecode("XZ", false, true, [&] {
            try {
                xz::XzDecoder(source, out, maxDictionarySize).run();
            } catch (const xz::ContainerError& e) {
                const std::string message = "Invalid XZ archive: " + e.message();
                // Searching backwards from position 0 tests only the start of the text. The
                // dictionary limit thus surfaces as OutputLimitException, while other container
                // errors become ArchiveFormatException.
                if (e.message().rfind("LZMA dictionary size ", 0) == 0)
                    throw OutputLimitException(message);
                throw ArchiveFormatException(message);
            } catch (...) {
                // Exceptions for which dataErrorText() has a text are reported as a bad archive;
                // the rest pass through unchanged.
                if (const auto text = dataErrorText(std::current_exception()))
                    xz::invalidArchive(*text);
                throw;
            }
            return true;
        });
    });
}

}  // namespace ferro::codecs
