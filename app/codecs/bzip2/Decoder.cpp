// decodeBzip2: the stream loop. A stream is "BZh" and a level digit, blocks
// (each with its CRC), and an end marker with the combined CRC of the blocks;
// both CRCs are compared with the decoded data. Streams may follow each other
// directly; after a stream, input that does not start like another stream
// header is ignored.
#include "codecs/Bzip2.h"

#include "codecs/Guards.h"
#include "codecs/Require.h"
#include "codecs/bzip2/BitReader.h"
#include "codecs/bzip2/BlockDecoder.h"
#include "codecs/bzip2/Internal.h"

#include <bit>
#include <string_view>

namespace ferro::codecs {

namespace {

using namespace bzip2;
using Invalid = ArchiveFormatException;

// Matches the next header byte; false (and nothing more read) when the input
// ends or the byte differs.
enum class HeaderByte { matches, differs, missing };

HeaderByte nextHeaderByte(BitReader& in, int index, int& level)
{
    if (in.atEnd())
        return HeaderByte::missing;
    const auto byte = static_cast<std::uint8_t>(in.bits(8));
    switch (index) {
    case 0:
        return byte == kHeaderB ? HeaderByte::matches : HeaderByte::differs;
    case 1:
        return byte == kHeaderZ ? HeaderByte::matches : HeaderByte::differs;
    case 2:
        return byte == kHeaderH ? HeaderByte::matches : HeaderByte::differs;
    default:
        level = byte - '0';
        return level >= 1 && level <= 9 ? HeaderByte::matches : HeaderByte::differs;
    }
}

// Decodes the blocks and the end of one stream whose header has been read.
void decodeStream(BitReader& in, int level, BlockDecoder& blocks, ByteSink& out)
{
    std::uint32_t combined = 0;
    for (;;) {
        const std::uint64_t marker = std::uint64_t{in.bits(24)} << 24 | in.bits(24);
        const std::uint32_t stored = in.bits(32);
        if (marker == kEndMagic) {
            require<Invalid>(!in.overran(), "bzip2: the data ends before the end of the stream");
            require<IntegrityException>(stored == combined, "bzip2: the stream CRC does not match the data");
            return;
        }
        require<Invalid>(marker == kBlockMagic && !in.overran(), "bzip2: a block marker is missing");
        const std::uint32_t crc = blocks.decode(in, level, out);
        require<IntegrityException>(crc == stored, "bzip2: a block CRC does not match the data");
        combined = std::rotl(combined, 1) ^ crc;
    }
}

bool decodeStreams(ByteSource& source, ByteSink& out)
{
    BitReader in(source);
    BlockDecoder blocks;
    int level = 0;
    for (int i = 0; i < 4; ++i)
        require<Invalid>(nextHeaderByte(in, i, level) == HeaderByte::matches, "bzip2: not a bzip2 stream");
    for (;;) {
        decodeStream(in, level, blocks, out);
        in.alignToByte();
        if (in.atEnd())
            return true;
        // Whatever follows is another stream only when it starts like one;
        // a start of a header cut short is a truncated stream.
        for (int i = 0; i < 4; ++i) {
            const HeaderByte b = nextHeaderByte(in, i, level);
            if (b == HeaderByte::differs)
                return true;
            require<Invalid>(b == HeaderByte::matches, "bzip2: a stream header is cut short");
        }
    }
}

}  // namespace

bool decodeBzip2(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize)
{
    return withOutputLimit(sink, maxOutputSize, [&](ByteSink& out) {
        return guardDecode("bzip2", false, false, [&] { return decodeStreams(source, out); });
    });
}

std::optional<std::string> decodeBzip2Explained(ByteSource& source, ByteSink& sink,
                                                std::optional<std::int64_t> maxOutputSize)
{
    return withOutputLimit(sink, maxOutputSize, [&](ByteSink& out) -> std::optional<std::string> {
        try {
            guardDecode("bzip2", true, true, [&] { return decodeStreams(source, out); });
            return std::nullopt;
        } catch (const OutputLimitException&) {
            throw;
        } catch (const ArchivePasswordException&) {
            throw;
        } catch (const ArchiveFormatException& e) {
            // The decoder's own texts start with the format's name.
            constexpr std::string_view kPrefix = "bzip2: ";
            const std::string& text = e.message();
            return text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text;
        }
    });
}

}  // namespace ferro::codecs
