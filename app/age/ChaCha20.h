// The ChaCha20 stream cipher of RFC 8439 (32-byte key, 12-byte nonce, 32-bit
// block counter) and the Poly1305 one-time authenticator of RFC 8439 section
// 2.5. Building blocks of the AEAD in ChaChaPoly.h.
#pragma once

#include "age/Simd.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferro::age {

struct ChaChaKey {
    std::uint32_t key[8];    // the key as little-endian words
    std::uint32_t nonce[3];  // the nonce as little-endian words
};

ChaChaKey makeChaChaKey(const std::uint8_t key[32], const std::uint8_t nonce[12]);

// One 64-byte key-stream block.
void chacha20Block(const ChaChaKey& k, std::uint32_t counter, std::uint8_t out[64]);

// out = in XOR key stream starting at block `counter`; in and out may be the
// same buffer. Several blocks per step at the given SIMD level.
void chacha20Xor(const ChaChaKey& k, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t length, SimdLevel level);

// Poly1305 with 64-bit limbs: h kept as h0 + h1*2^64 + h2*2^128.
class Poly1305 {
public:
    explicit Poly1305(const std::uint8_t key[32]);
    ~Poly1305();

    // Feeds data; only the final call may end on a partial 16-byte block.
    void update(const std::uint8_t* data, std::size_t length);
    void finish(std::uint8_t tag[16]);

    // Whole 16-byte blocks, with nothing buffered from update().
    void absorbBlocks(const std::uint8_t* data, std::size_t count) { blocks(data, count, 1); }
    bool hasBuffered() const { return m_buffered != 0; }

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

// Encrypts (sealing) or decrypts (opening) from block counter 1 while mac
// absorbs the ciphertext, in one pass: the vector unit runs ChaCha20 while the
// integer multiplier runs Poly1305 on the batch before, so the two overlap;
// with AVX-512 IFMA Poly1305 runs in vector lanes on each batch instead.
// mac must have nothing buffered; it receives exactly the ciphertext bytes.
void chacha20XorAndMac(const ChaChaKey& k, const std::uint8_t* in, std::uint8_t* out, std::size_t length, bool sealing,
                       Poly1305& mac, SimdLevel level);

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
