// Index reading and writing. The reader keeps the index bytes it consumed
// for the CRC-32; an index is a few bytes per block.
#include "codecs/xz/Index.h"

#include "codecs/Checksums.h"
#include "codecs/xz/Internal.h"
#include "codecs/xz/Vli.h"
#include "common/Endian.h"

#include <optional>

namespace ferro::codecs::xz {

namespace {

// All index bytes before the CRC-32 are read through next(), so the size of m_bytes is also the
// length of the index so far. readIndex takes both the padding and its return value from that.
class IndexReader {
public:
    explicit IndexReader(Input& input) : m_input(input) {}

    // The next byte, or -1 at the end of the input.
    int next()
    {
        if (m_input.fill(1) == 0)
            return -1;
        const std::uint8_t b = m_input.data()[0];
        // consume() moves data() on, so the byte has been copied out first.
        m_input.consume(1);
        m_bytes.push_back(b);
        return b;
    }

    // Collects bytes up to the first one with a clear top bit and passes just those to decodeVli.
    // For 300 the bytes are 0xAC, whose top bit says that more follow, and 0x02, which ends the
    // number. The result is empty when the input ends first or when kVliMaxBytes bytes pass
    // without an end.
    std::optional<std::uint64_t> vli()
    {
        std::uint8_t encoded[kVliMaxBytes];
        for (std::size_t i = 0; i < kVliMaxBytes; ++i) {
            const int b = next();
            if (b < 0)
                return std::nullopt;
            encoded[i] = static_cast<std::uint8_t>(b);
            if ((b & 0x80) == 0) {
                const std::uint8_t* p = encoded;
                return decodeVli(p, encoded + i + 1);
            }
        }
        return std::nullopt;
    }

    const Bytes& bytes() const { return m_bytes; }

private:
    Input& m_input;
    Bytes m_bytes;
};

}  // namespace

std::uint64_t readIndex(Input& input, const std::vector<BlockRecord>& blocks)
{
    IndexReader reader(input);
    // That this byte is 0 is a precondition, but it still has to go through the reader to count
    // towards the length and the CRC-32.
    reader.next();  // Index Indicator
    const std::optional<std::uint64_t> count = reader.vli();
    // Checked before the loop, so that the loop can read exactly one record for each decoded
    // block.
    if (!count || *count != blocks.size())
        containerError("Stream index block count mismatch");
    for (const BlockRecord& block : blocks) {
        const std::optional<std::uint64_t> unpadded = reader.vli();
        if (!unpadded || *unpadded != block.unpaddedSize)
            containerError("Stream index compressed length mismatch");
        const std::optional<std::uint64_t> uncompressed = reader.vli();
        if (!uncompressed || *uncompressed != block.uncompressedSize)
            containerError("Stream index uncompressed length mismatch");
    }
    // The index starts 4-aligned, so its own length gives the padding.
    while (reader.bytes().size() % 4 != 0) {
        // Six bytes read so far, for example, call for two padding bytes, and both must be 0.
        const int b = reader.next();
        if (b < 0)
            containerError("Truncated stream index");
        if (b != 0)
            containerError("Invalid stream index padding");
    }
    // The CRC field is taken straight from the input, as it must not be part of the bytes it is
    // computed over. The returned size therefore adds its 4 bytes separately.
    if (input.fill(4) < 4)
        containerError("Truncated stream index");
    if (loadLe32(input.data()) != updateCrc32(reader.bytes()))
        containerError("Invalid stream index CRC checksum");
    input.consume(4);
    return reader.bytes().size() + 4;
}

std::uint64_t writeIndex(ByteSink& sink, const std::vector<BlockRecord>& records)
{
    Bytes index;
    std::uint8_t vli[kVliMaxBytes];
    index.push_back(0x00);  // Index Indicator
    // encodeVli fills vli and returns the length while the arguments are evaluated, so insert()
    // already sees the encoded bytes.
    index.insert(index.end(), vli, vli + encodeVli(records.size(), vli));
    for (const BlockRecord& r : records) {
        index.insert(index.end(), vli, vli + encodeVli(r.unpaddedSize, vli));
        index.insert(index.end(), vli, vli + encodeVli(r.uncompressedSize, vli));
    }
    // The padding goes in before the CRC-32 is computed because the checksum covers it too.
    while (index.size() % 4 != 0)
        index.push_back(0x00);
    std::uint8_t crc[4];
    storeLe32(crc, updateCrc32(index));
    index.insert(index.end(), crc, crc + 4);
    sink.writeBytes(index);
    return index.size();
}

}  // namespace ferro::codecs::xz
