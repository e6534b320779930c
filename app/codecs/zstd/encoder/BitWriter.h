// Forward bit writer of the zstd encoder: bits go into a 64-bit accumulator,
// lowest first, and whole bytes are stored with one unaligned 8-byte write.
// Streams the decoder reads backwards (Huffman, FSE) end with a 1 bit.
#pragma once

#include "common/Endian.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

class BitWriter {
public:
    // Writes into [begin, end). Eight bytes past the last written byte may be
    // touched, so the writer stops eight bytes early and reports overflow()
    // instead of writing past end.
    BitWriter(std::uint8_t* begin, std::uint8_t* end)
        : m_begin(begin), m_ptr(begin), m_limit(end - begin >= 8 ? end - 8 : begin)
    {
        m_overflow = end - begin < 8;
    }

    // value must fit in n bits; the accumulator must have room: at most 63
    // bits between flushes, of which a flush leaves up to 7.
    void add(std::uint64_t value, unsigned n)
    {
        m_bits |= value << m_count;
        m_count += n;
    }
    // As add, for a value with bits set above n.
    void addMasked(std::uint64_t value, unsigned n) { add(value & ((std::uint64_t{1} << n) - 1), n); }

    void flush()
    {
        storeLe64(m_ptr, m_bits);
        const unsigned bytes = m_count >> 3;
        m_ptr += bytes;
        m_count &= 7;
        m_bits >>= bytes * 8;
        if (m_ptr > m_limit) [[unlikely]] {
            m_ptr = m_limit;
            m_overflow = true;
        }
    }

    // Ends a stream that is read backwards: a 1 bit marks where it starts.
    // Returns the bytes written, 0 when the destination was too small.
    std::size_t finishBackward()
    {
        add(1, 1);
        return finish();
    }

    // Pads the last byte with zeros. Returns the bytes written, 0 on overflow.
    std::size_t finish()
    {
        flush();
        if (m_overflow)
            return 0;
        return static_cast<std::size_t>(m_ptr - m_begin) + (m_count > 0 ? 1 : 0);
    }

    bool overflow() const { return m_overflow; }

private:
    std::uint8_t* m_begin;
    std::uint8_t* m_ptr;
    std::uint8_t* m_limit;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
    bool m_overflow = false;
};

}  // namespace ferro::codecs::zstd
