// The backward bit reader of RFC 8878: FSE and Huffman bitstreams are written
// forwards and read from their last byte towards their first, starting below
// the highest set bit of the last byte (the end mark). The reader keeps 64 bits
// in a container and moves back by whole bytes on reload.
#pragma once

#include "common/Endian.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferro::codecs::zstd {

// Invariants: m_start <= m_ptr; the container holds the 8 bytes at m_ptr;
// m_consumed counts the bits of the container already used, from its top.
// The stream is used up exactly when m_ptr == m_start and m_consumed == 64;
// more than 64 there means it was read past its start (overflow).
//
// The reader is a small value with no pointer into itself, so hot loops can
// keep a local copy in registers: output written through byte pointers may
// alias any memory whose address was taken, which would otherwise force the
// container to be reloaded after every byte stored.
class BackwardBitReader {
public:
    // Room for a stream shorter than 8 bytes, zero-padded.
    using Pad = std::uint8_t[8];

    // The stream must be non-empty and end in a nonzero byte (callers check,
    // each with its own message). Streams shorter than 8 bytes are copied into
    // `pad`, which must outlive the reader, with the padding counted as read.
    void init(const std::uint8_t* data, std::size_t size, Pad& pad)
    {
        const unsigned mark = 8 - static_cast<unsigned>(std::bit_width(data[size - 1]));
        if (size >= 8) {
            m_start = data;
            m_ptr = data + size - 8;
            m_consumed = mark + 1;
        } else {
            std::memset(pad, 0, sizeof pad);
            std::memcpy(pad, data, size);
            m_start = m_ptr = pad;
            m_consumed = static_cast<unsigned>(8 - size) * 8 + mark + 1;
        }
        m_bits = loadLe64(m_ptr);
    }

    // The next n bits (0 <= n <= 56 after a reload) without using them.
    std::uint64_t peek(unsigned n) const { return ((m_bits << (m_consumed & 63)) >> 1) >> (63 - n); }
    // The top `n` bits (1 <= n <= 32) as an index into a lookup table.
    std::size_t peekIndex(unsigned n) const
    {
        return static_cast<std::size_t>((m_bits << (m_consumed & 63)) >> (64 - n));
    }
    // The same where fewer than 64 bits are known to be used (fast loops).
    std::size_t peekIndexFast(unsigned n) const { return static_cast<std::size_t>((m_bits << m_consumed) >> (64 - n)); }
    void skip(unsigned n) { m_consumed += n; }
    std::uint64_t read(unsigned n)
    {
        const std::uint64_t v = peek(n);
        m_consumed += n;
        return v;
    }

    // Refills the container; afterwards at least 57 bits can be read unless the
    // stream's start is near.
    void reload()
    {
        const std::size_t back = m_consumed >> 3;
        if (static_cast<std::size_t>(m_ptr - m_start) >= back) {
            m_ptr -= back;
            m_consumed &= 7;
        } else {
            const std::size_t left = static_cast<std::size_t>(m_ptr - m_start);
            m_ptr = m_start;
            m_consumed -= static_cast<unsigned>(left * 8);
        }
        m_bits = loadLe64(m_ptr);
    }

    // At least 8 bytes lie before the container: a reload cannot reach the start.
    bool farFromStart() const { return m_ptr - m_start >= 8; }
    bool overflowed() const { return m_consumed > 64; }
    bool finished() const { return m_ptr == m_start && m_consumed == 64; }

private:
    const std::uint8_t* m_start = nullptr;
    const std::uint8_t* m_ptr = nullptr;
    std::uint64_t m_bits = 0;
    unsigned m_consumed = 0;
};

}  // namespace ferro::codecs::zstd
