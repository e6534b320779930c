// Most-significant-bit-first reader over a source's pieces, as bzip2 packs its
// fields. A 64-bit buffer holds the next bits at its top; refill() tops it up to
// at least 57 bits, eight bytes at a time while the current piece has them.
// Past the end of the input it shifts in zero bytes and counts them, so the hot
// loops never test for the end: a caller that has eaten into that padding is
// told by overran(), and refill() refuses to pad without bound.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/CodecErrors.h"
#include "codecs/Require.h"
#include "common/Endian.h"

#include <cstdint>

namespace ferro::codecs::bzip2 {

class BitReader {
public:
    explicit BitReader(ByteSource& source) : m_pieces(source) {}

    // Afterwards at least 57 bits are buffered (some may be padding).
    void refill()
    {
        if (m_count > 56)
            return;
        if (m_end - m_next >= 8) {
            const int bytes = (64 - m_count) >> 3;
            std::uint64_t word = loadBe64(m_next);
            if (bytes < 8)
                word &= ~std::uint64_t{0} << (64 - 8 * bytes);
            m_buffer |= word >> m_count;
            m_count += 8 * bytes;
            m_next += bytes;
            return;
        }
        refillSlowly();
    }

    // The next n bits (1..32) without consuming them; refill() first.
    std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(m_buffer >> (64 - n)); }
    void consume(int n)
    {
        m_buffer <<= n;
        m_count -= n;
    }

    // Reads n bits (1..32).
    std::uint32_t bits(int n)
    {
        if (m_count < n)
            refill();
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    bool bit() { return bits(1) != 0; }

    // True when bits beyond the end of the input were consumed.
    bool overran() const { return m_count < m_padBits; }

    // Drops the bits left in the current byte.
    void alignToByte() { consume(m_count & 7); }

    // True when every input byte has been consumed (after alignToByte()).
    bool atEnd()
    {
        if (m_count > m_padBits || m_next != m_end)
            return false;
        nextPiece();
        return m_next == m_end;
    }

private:
    void nextPiece()
    {
        const ByteView piece = m_pieces.next();
        m_next = piece.data();
        m_end = piece.data() + piece.size();
    }

    void refillSlowly()
    {
        while (m_count <= 56) {
            if (m_next == m_end)
                nextPiece();
            if (m_next == m_end) {
                // Out of input: pad with a zero byte. Once the caller has
                // consumed padding the data is truncated, so stop here.
                require<ArchiveFormatException>(!overran(), "bzip2: the data ends early");
                m_padBits += 8;
                m_count += 8;
                continue;
            }
            m_buffer |= std::uint64_t{*m_next++} << (56 - m_count);
            m_count += 8;
        }
    }

    SourcePieces m_pieces;
    const std::uint8_t* m_next = nullptr;
    const std::uint8_t* m_end = nullptr;
    std::uint64_t m_buffer = 0;  // next bit at the top; bits below m_count are zero
    int m_count = 0;             // valid bits in m_buffer, padding included
    int m_padBits = 0;           // zero bits shifted in past the end (the lowest of the valid ones)
};

}  // namespace ferro::codecs::bzip2
