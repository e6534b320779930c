// The Poly1305 one-time authenticator of RFC 8439 section 2.5. blocks() is
// inline: the stitched ChaCha20 loops (ChaCha20.cpp) call it between rounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferro::age {

// Poly1305 with 64-bit limbs: h kept as h0 + h1*2^64 + h2*2^128.
class Poly1305 {
public:
    explicit Poly1305(const std::uint8_t key[32]);
    ~Poly1305();

    // Feeds data; only the final call may end on a partial 16-byte block.
    void update(const std::uint8_t* data, std::size_t length);
    void finish(std::uint8_t tag[16]);

    // Whole 16-byte blocks; highBit is 1 for message blocks (the 2^128 bit
    // the format adds), 0 for the padded last partial block.
    inline void blocks(const std::uint8_t* data, std::size_t count, std::uint64_t highBit);

    // For the vector path, which takes over the accumulator for a while and
    // hands it back: r as two little-endian words, h as h0 + h1*2^64 + h2*2^128.
    std::uint64_t r0() const { return m_r0; }
    std::uint64_t r1() const { return m_r1; }
    void accumulator(std::uint64_t h[3]) const
    {
        h[0] = m_h0;
        h[1] = m_h1;
        h[2] = m_h2;
    }
    void setAccumulator(const std::uint64_t h[3])
    {
        m_h0 = h[0];
        m_h1 = h[1];
        m_h2 = h[2];
    }

private:
    std::uint64_t m_r0, m_r1, m_s1;
    std::uint64_t m_h0 = 0, m_h1 = 0, m_h2 = 0;
    std::uint64_t m_pad0, m_pad1;
    std::uint8_t m_buffer[16];
    std::size_t m_buffered = 0;
};

inline void Poly1305::blocks(const std::uint8_t* data, std::size_t count, std::uint64_t highBit)
{
    using u128 = unsigned __int128;
    auto load64 = [](const std::uint8_t* p) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    };
    std::uint64_t h0 = m_h0, h1 = m_h1, h2 = m_h2;
    const std::uint64_t r0 = m_r0, r1 = m_r1, s1 = m_s1;
    for (std::size_t i = 0; i < count; ++i, data += 16) {
        u128 t = u128(h0) + load64(data);
        h0 = std::uint64_t(t);
        t = u128(h1) + load64(data + 8) + std::uint64_t(t >> 64);
        h1 = std::uint64_t(t);
        h2 += highBit + std::uint64_t(t >> 64);

        // h * r with 2^130 = 5 (mod p): h1*r1*2^128 becomes h1*s1, h2*r1*2^192 becomes h2*s1*2^64.
        const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2 * s1);
        std::uint64_t d2 = h2 * r0;
        d1 += std::uint64_t(d0 >> 64);
        d2 += std::uint64_t(d1 >> 64);
        h0 = std::uint64_t(d0);
        h1 = std::uint64_t(d1);
        // Partial reduction: fold the bits above 2^130 back in times 5.
        const std::uint64_t c = (d2 >> 2) * 5;
        h2 = d2 & 3;
        t = u128(h0) + c;
        h0 = std::uint64_t(t);
        t = u128(h1) + std::uint64_t(t >> 64);
        h1 = std::uint64_t(t);
        h2 += std::uint64_t(t >> 64);
    }
    m_h0 = h0;
    m_h1 = h1;
    m_h2 = h2;
}

}  // namespace ferro::age
