// The age v1 payload: HKDF-derived payload key and the STREAM construction,
// ChaCha20-Poly1305 over 64 KiB chunks whose nonce is the chunk index
// (11 bytes, big-endian) and a last-chunk flag. Chunks are independent, so
// they are sealed and opened on all cores; results and messages are those of
// a front-to-back pass.
#pragma once

#include "age/Crypto.h"

namespace ferro::age {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kSealedChunkBytes = kChunkBytes + 16;
constexpr std::size_t kPayloadNonceBytes = 16;

std::array<std::uint8_t, 32> payloadKey(ByteView fileKey, ByteView payloadNonce);

// Bytes of the sealed chunks for a plaintext of this length.
std::size_t sealedPayloadBytes(std::size_t plaintextBytes);

// Seals plaintext into sealedPayloadBytes(plaintext.size()) bytes at out.
void sealPayload(const std::array<std::uint8_t, 32>& key, ByteView plaintext, std::uint8_t* out);

// Both open the sealed chunks (everything after the payload nonce) and raise
// UserFacingError with the payload messages on damage, in the order a
// front-to-back pass would meet them.
//
// openPayloadTo writes the plaintext into memory the caller provides:
// destination(n) is called once the chunk layout is known to be whole, with
// the plaintext size n, and returns where to put n bytes. After a failure
// those bytes are wiped.
void openPayloadTo(const std::array<std::uint8_t, 32>& key, ByteView sealed, const OutputDestination& destination);
// openPayloadMatches keeps no plaintext: it compares each opened chunk with
// expected and tells whether the whole plaintext equals it.
bool openPayloadMatches(const std::array<std::uint8_t, 32>& key, ByteView sealed, ByteView expected);

}  // namespace ferro::age
