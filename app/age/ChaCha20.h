// The ChaCha20 stream cipher of RFC 8439 (32-byte key, 12-byte nonce, 32-bit
// block counter), alone and interleaved with Poly1305 (Poly1305.h). Building
// blocks of the AEAD in ChaChaPoly.h.
#pragma once

#include "age/Simd.h"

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

class Poly1305;

// Encrypts (sealing) or decrypts (opening) from block counter 1 while mac
// absorbs the ciphertext, in one pass: the vector unit runs ChaCha20 while the
// integer multiplier runs Poly1305 on the batch before, so the two overlap;
// with AVX-512 IFMA Poly1305 runs in vector lanes on each batch instead.
// mac must have nothing buffered; it receives exactly the ciphertext bytes.
void chacha20XorAndMac(const ChaChaKey& k, const std::uint8_t* in, std::uint8_t* out, std::size_t length, bool sealing,
                       Poly1305& mac, SimdLevel level);

}  // namespace ferro::age
