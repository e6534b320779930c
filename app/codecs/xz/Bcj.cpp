// x86 BCJ decoding. An E8/E9 byte followed by a 32-bit operand whose top byte
// is 00 or FF is taken as a call or jump; the encoder replaced its relative
// target with an absolute one (position + 5 + offset). Runs of such bytes in
// the three positions before it decide whether an operand was converted, as
// the encoder decided, so both sides skip the same false hits.
#include "codecs/xz/Bcj.h"

#include "codecs/CodecErrors.h"
#include "common/Endian.h"

#include <cstring>

namespace ferro::codecs::xz {

namespace {

// For each pattern of E8/E9 bytes among the three positions before an opcode
// (bit 0 = one byte before): whether a conversion may happen, and which
// operand byte (counted back from the last) must not be a sign byte.
constexpr bool kPatternAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr unsigned kPatternByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

bool isSignByte(std::uint8_t b)
{
    return b == 0x00 || b == 0xFF;
}

}  // namespace

std::size_t X86Decoder::convert(std::uint8_t* buf, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::size_t scanEnd = size - 4;
    std::size_t i = 0;
    for (; i < scanEnd; ++i) {
        if ((buf[i] & 0xFE) != 0xE8)
            continue;
        const std::int64_t here = static_cast<std::int64_t>(m_done + i);
        const std::int64_t gap = here - m_lastOpcode;
        m_lastOpcode = here;
        if (gap > 3) {
            m_mask = 0;
        } else {
            m_mask = (m_mask << (gap - 1)) & 7;
            if (m_mask != 0 && (!kPatternAllowed[m_mask] || isSignByte(buf[i + 4 - kPatternByte[m_mask]]))) {
                m_mask = (m_mask << 1) | 1;
                continue;
            }
        }
        if (!isSignByte(buf[i + 4])) {
            m_mask = (m_mask << 1) | 1;
            continue;
        }
        const std::uint32_t position = m_startOffset + static_cast<std::uint32_t>(m_done + i);
        std::uint32_t source = loadLe32(buf + i + 1);
        std::uint32_t target;
        for (;;) {
            target = source - (position + 5);
            if (m_mask == 0)
                break;
            const unsigned shift = kPatternByte[m_mask] * 8;
            if (!isSignByte(static_cast<std::uint8_t>(target >> (24 - shift))))
                break;
            source = target ^ ((1u << (32 - shift)) - 1);
        }
        // Sign-extend bit 24 over the top byte.
        target &= 0x01FFFFFF;
        target |= 0u - (target & 0x01000000);
        storeLe32(buf + i + 1, target);
        i += 4;
    }
    m_done += i;
    return i;
}

X86Stage::X86Stage(ByteSink& next, std::uint32_t startOffset)
    : m_next(next), m_decoder(startOffset), m_buffer(kPieceBytes + 8)
{
}

void X86Stage::writeBytes(ByteView bytes)
{
    m_length += bytes.size();
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), m_buffer.size() - m_held);
        std::memcpy(m_buffer.data() + m_held, bytes.data(), take);
        bytes = bytes.subspan(take);
        const std::size_t filled = m_held + take;
        const std::size_t done = m_decoder.convert(m_buffer.data(), filled);
        if (done > 0)
            m_next.writeBytes(ByteView(m_buffer.data(), done));
        m_held = filled - done;
        std::memmove(m_buffer.data(), m_buffer.data() + done, m_held);
    }
}

ByteView X86Stage::readBack(std::int64_t, std::optional<std::int64_t>) const
{
    throw UnsupportedError("filtered output cannot be read back");
}

void X86Stage::finish()
{
    if (m_held > 0)
        m_next.writeBytes(ByteView(m_buffer.data(), m_held));
    m_held = 0;
}

}  // namespace ferro::codecs::xz
