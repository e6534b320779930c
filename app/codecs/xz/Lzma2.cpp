// The LZMA2 chunk loop. Every block starts with a dictionary reset; a
// dictionary reset makes new LZMA properties due before the next LZMA chunk.
#include "codecs/xz/Lzma2.h"

#include "codecs/xz/Internal.h"
#include "codecs/xz/LzmaChunk.h"
#include "common/Endian.h"

#include <algorithm>
#include <string>

namespace ferro::codecs::xz {

namespace {

// Bytes after the control byte that a chunk of each kind needs before its
// data, counting the first byte of range-coded data and the properties byte.
std::size_t chunkHeaderNeed(unsigned control)
{
    if (control == kLzma2End)
        return 0;
    // The two size bytes. Unknown control bytes from 0x03 to 0x7F get the same need, so they are
    // rejected only after this many bytes were found.
    if (control < 0x80)
        return kLzma2UncompressedHeaderBytes - 1;
    // Two bytes each for the unpacked and packed sizes plus the first data byte make 5; from 0xC0
    // on there is a properties byte as well.
    return control < 0xC0 ? 5 : 6;
}

}  // namespace

void Lzma2Decoder::decodeBlock(Input& input, ByteSink& sink)
{
    bool first = true;
    bool propertiesDue = true;
    for (;;) {
        if (input.fill(1) == 0)
            containerError("LZMA2 data ended without an end marker");
        const unsigned control = input.data()[0];
        // From 0xE0 on both reset bits of an LZMA chunk are set, which includes the dictionary
        // reset.
        const bool dictionaryReset = control == kLzma2UncompressedReset || control >= 0xE0;
        if (control != kLzma2End) {
            // Without this check a block could refer to bytes of whatever the shared history held
            // before. An end marker as the very first control byte is accepted and gives an empty
            // block.
            if (first && !dictionaryReset)
                containerError("The first LZMA2 chunk does not reset the dictionary");
            if (dictionaryReset)
                propertiesDue = true;
        }
        const std::size_t need = chunkHeaderNeed(control);
        if (input.fill(1 + need) < 1 + need)
            containerError("Truncated LZMA2 chunk");
        // Fetched after fill(), which may move the window's bytes and leave older pointers stale.
        const std::uint8_t* header = input.data();

        if (control == kLzma2End) {
            input.consume(1);
            // The state and the history are shared between blocks, so both are cleared here for
            // the next one.
            m_lzma.resetState();
            m_history.reset();
            return;
        }
        if (control <= kLzma2Uncompressed) {
            if (dictionaryReset)
                m_history.reset();
            // Stored as size - 1, so 0x0000 means 1 byte and 0xFFFF means 65536.
            const std::size_t size = std::size_t{loadBe16(header + 1)} + 1;
            input.consume(kLzma2UncompressedHeaderBytes);
            uncompressedChunk(input, size, sink);
        } else if (control < 0x80) {
            containerError("Unknown LZMA2 control code " + std::to_string(control));
        } else {
            // The low five control bits are bits 16 to 20 of the size - 1. The largest value is
            // 0x1FFFFF + 1 = 2097152, which equals kOnePassBytes, so an LZMA2 chunk is always
            // decoded in one pass.
            const std::uint64_t unpacked = ((std::uint64_t{control & 0x1Fu} << 16) | loadBe16(header + 1)) + 1;
            const std::uint64_t packed = std::uint64_t{loadBe16(header + 3)} + 1;
            // 0 resets nothing, 1 the state, 2 the state and the properties, 3 the dictionary as
            // well. Control 0xE0 shifted right by 5 is 7, which leaves 3.
            const unsigned reset = (control >> 5) & 3;
            if (propertiesDue && reset < 2)
                containerError("LZMA2 chunk does not set new properties after a dictionary reset");
            if (reset >= 2) {
                LzmaProperties props;
                if (!decodePropertiesByte(header[5], props))
                    containerError("Invalid LZMA properties byte");
                // This bounds the literal table to 0x300 << 4 = 12288 probabilities.
                if (props.lc + props.lp > 4)
                    containerError("Invalid LZMA literal context and position bits");
                // Must come before resetState(), which fills the literal table at the size set
                // here.
                m_lzma.setProperties(props);
                propertiesDue = false;
            }
            if (reset == 3)
                m_history.reset();
            if (reset >= 1)
                m_lzma.resetState();
            input.consume(need);  // control byte and sizes (and properties); the data starts next
            if (input.data()[0] != 0)
                containerError("LZMA2 range coder does not start with 0");
            const LzmaChunkResult r = decodeLzmaChunk(m_lzma, m_history, input, unpacked, packed, sink);
            // The chunk has to use up its packed size exactly, or the next control byte would be
            // read from the wrong place. An end marker inside the LZMA data is refused, since
            // LZMA2 has its own.
            if (r.endMarker || r.consumed != packed || !m_lzma.rangeFinished())
                containerError("LZMA data is corrupt");
        }
        const LzmaProperties& props = m_lzma.properties();
        // Literal contexts use the low lp bits of the position and the other contexts the low pb
        // bits, so the trim has to preserve the larger number of them.
        m_history.trim(std::max(props.lp, props.pb));
        first = false;
    }
}

// The bytes go into the history as well as to the sink, because matches in later chunks may refer
// to them.
void Lzma2Decoder::uncompressedChunk(Input& input, std::size_t size, ByteSink& sink)
{
    m_history.reserve(size);
    while (size > 0) {
        // fill() may report more than was asked for, including the start of the next chunk, so the
        // result is cut to size. Asking for at most kPieceBytes keeps the request within the input
        // window.
        const std::size_t got = std::min(input.fill(std::min(size, kPieceBytes)), size);
        if (got == 0)
            containerError("Truncated LZMA2 chunk");
        m_history.append(input.data(), got);
        sink.writeBytes(ByteView(input.data(), got));
        input.consume(got);
        size -= got;
    }
}

}  // namespace ferro::codecs::xz
