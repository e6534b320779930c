// Most-significant-bit-first writer into a sink, as bzip2 packs its fields.
// Bits gather in a 64-bit accumulator and leave it 32 at a time into a byte
// buffer that goes to the sink in pieces of about 64 KiB.
#pragma once

#include "codecs/ByteSink.h"
#include "common/Endian.h"

#include <cstdint>
#include <vector>

namespace ferro::codecs::bzip2 {

class BitWriter {
public:
    explicit BitWriter(ByteSink& sink) : m_sink(sink) { m_buffer.resize(kFlushBytes + 8); }

    // Writes the low n bits of value (n 1..32, value < 2^n).
    void put(int n, std::uint32_t value)
    {
        m_acc = (m_acc << n) | value;
        m_count += n;
        if (m_count >= 32) {
            m_count -= 32;
            storeBe32(m_buffer.data() + m_filled, static_cast<std::uint32_t>(m_acc >> m_count));
            m_filled += 4;
            if (m_filled >= kFlushBytes)
                flushBuffer();
        }
    }
    void putBit(bool bit) { put(1, bit ? 1 : 0); }
    void put48(std::uint64_t value)
    {
        put(24, static_cast<std::uint32_t>(value >> 24));
        put(24, static_cast<std::uint32_t>(value & 0xFFFFFF));
    }

    // Pads the last byte with zero bits and hands everything to the sink.
    void finish()
    {
        if (m_count % 8 != 0)
            put(8 - m_count % 8, 0);
        for (; m_count > 0; m_count -= 8)
            m_buffer[m_filled++] = static_cast<std::uint8_t>(m_acc >> (m_count - 8));
        flushBuffer();
    }

private:
    static constexpr std::size_t kFlushBytes = 65536;

    void flushBuffer()
    {
        if (m_filled > 0)
            m_sink.writeBytes(ByteView(m_buffer.data(), m_filled));
        m_filled = 0;
    }

    ByteSink& m_sink;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_filled = 0;
    std::uint64_t m_acc = 0;  // the last m_count bits are pending
    int m_count = 0;
};

}  // namespace ferro::codecs::bzip2
