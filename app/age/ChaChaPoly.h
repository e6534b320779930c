// The ChaCha20-Poly1305 AEAD of RFC 8439 section 2.8, always with empty
// associated data: it wraps the age file key and seals every payload chunk.
#pragma once

#include "age/Crypto.h"
#include "age/Simd.h"

#include <exception>

namespace ferro::age {

// A tag that does not match. Internal: callers turn it into the message the
// user reads ("Wrong password." or a damaged-file message).
class AuthenticationError : public std::exception {
public:
    const char* what() const noexcept override { return "authentication failed"; }
};

constexpr std::size_t kTagBytes = 16;

// ciphertext || tag, plaintext.size() + 16 bytes.
Bytes chachaPolySeal(ByteView key, ByteView nonce, ByteView plaintext);

// The general RFC 8439 AEAD with associated data (age never passes any).
Bytes chachaPolySealWithAad(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);

// The plaintext of sealed (ciphertext || tag); AuthenticationError when the
// input is shorter than 16 bytes or the tag does not match.
Bytes chachaPolyOpen(ByteView key, ByteView nonce, ByteView sealed);

// Allocation-free forms for the payload: seal writes plaintext.size() + 16
// bytes to out; open checks the tag first and writes sealed.size() - 16 bytes
// to out only when it matches. Key 32 bytes, nonce 12, unchecked.
void chachaPolySealTo(const std::uint8_t* key, const std::uint8_t* nonce, ByteView plaintext, std::uint8_t* out,
                      SimdLevel level);
bool chachaPolyOpenTo(const std::uint8_t* key, const std::uint8_t* nonce, ByteView sealed, std::uint8_t* out,
                      SimdLevel level);

}  // namespace ferro::age
