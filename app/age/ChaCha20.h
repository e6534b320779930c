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

private:
    void blocks(const std::uint8_t* data, std::size_t count, std::uint64_t highBit);

    std::uint64_t m_r0, m_r1, m_s1;
    std::uint64_t m_h0 = 0, m_h1 = 0, m_h2 = 0;
    std::uint64_t m_pad0, m_pad1;
    std::uint8_t m_buffer[16];
    std::size_t m_buffered = 0;
};

}  // namespace ferro::age
