// The x86 BCJ filter of the .xz format, decoding direction: CALL (E8) and JMP
// (E9) instructions carry absolute addresses in the filtered data; this turns
// them back into relative ones.
#pragma once

#include "codecs/ByteSink.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::xz {

class X86Decoder {
public:
    explicit X86Decoder(std::uint32_t startOffset) : m_startOffset(startOffset) {}

    // Converts buf in place and returns how many leading bytes are final; the
    // rest (at most 4) may still be part of an instruction and must be offered
    // again, followed by the next bytes.
    std::size_t convert(std::uint8_t* buf, std::size_t size);

private:
    std::uint32_t m_startOffset;
    std::uint64_t m_done = 0;        // bytes finished before buf[0]
    std::int64_t m_lastOpcode = -1;  // position of the last E8/E9 seen
    std::uint32_t m_mask = 0;        // which of the 3 bytes before it were E8/E9
};

// A sink stage that runs the x86 decoder over the bytes on their way to the
// next sink, holding back the few bytes that may still belong to an
// instruction until more arrive or finish() is called.
class X86Stage final : public ByteSink {
public:
    X86Stage(ByteSink& next, std::uint32_t startOffset);

    void writeBytes(ByteView bytes) override;
    std::uint64_t length() const override { return m_length; }
    // "filtered output cannot be read back"
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const override;

    // Passes the held bytes on unchanged.
    void finish();

private:
    ByteSink& m_next;
    X86Decoder m_decoder;
    Bytes m_buffer;
    std::size_t m_held = 0;
    std::uint64_t m_length = 0;
};

}  // namespace ferro::codecs::xz
