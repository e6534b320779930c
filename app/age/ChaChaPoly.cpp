// ChaCha20-Poly1305 AEAD (RFC 8439 section 2.8) with empty associated data.
#include "age/ChaChaPoly.h"

#include "age/ChaCha20.h"
#include "age/Poly1305.h"
#include "common/Tr.h"

#include <stdexcept>

namespace ferro::age {

namespace {

// Poly1305 over aad || pad16 || ciphertext || pad16 || le64(aad length) ||
// le64(ciphertext length). age passes no associated data.
void computeTag(const ChaChaKey& k, ByteView aad, const std::uint8_t* ciphertext, std::size_t length,
                std::uint8_t tag[16])
{
    std::uint8_t block0[64];
    chacha20Block(k, 0, block0);
    Poly1305 mac(block0);
    secureWipe(block0, sizeof block0);
    static const std::uint8_t kZeros[16] = {};
    mac.update(aad.data(), aad.size());
    mac.update(kZeros, (16 - aad.size() % 16) % 16);
    mac.update(ciphertext, length);
    mac.update(kZeros, (16 - length % 16) % 16);
    std::uint8_t lengths[16];
    for (int i = 0; i < 8; ++i) {
        lengths[i] = std::uint8_t(std::uint64_t(aad.size()) >> (8 * i));
        lengths[8 + i] = std::uint8_t(std::uint64_t(length) >> (8 * i));
    }
    mac.update(lengths, 16);
    mac.finish(tag);
}

bool tagsEqual(const std::uint8_t* a, const std::uint8_t* b)
{
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < kTagBytes; ++i)
        diff |= std::uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

void checkSizes(ByteView key, ByteView nonce)
{
    if (key.size() != 32 || nonce.size() != 12)
        throw std::invalid_argument(tr("key or nonce size"));
}

// Poly1305 keyed from block 0, ready to absorb the ciphertext.
Poly1305 macFor(const ChaChaKey& k)
{
    std::uint8_t block0[64];
    chacha20Block(k, 0, block0);
    Poly1305 mac(block0);
    secureWipe(block0, sizeof block0);
    return mac;
}

// The MAC input after the ciphertext: padding to 16 bytes, then the lengths
// of the (empty) associated data and of the ciphertext.
void finishTag(Poly1305& mac, std::size_t length, std::uint8_t tag[16])
{
    std::uint8_t trailer[32] = {};
    const std::size_t pad = (16 - length % 16) % 16;
    for (int i = 0; i < 8; ++i)
        trailer[pad + 8 + i] = std::uint8_t(std::uint64_t(length) >> (8 * i));
    mac.update(trailer, pad + 16);
    mac.finish(tag);
}

}  // namespace

void chachaPolySealTo(const std::uint8_t* key, const std::uint8_t* nonce, ByteView plaintext, std::uint8_t* out,
                      SimdLevel level)
{
    ChaChaKey k = makeChaChaKey(key, nonce);
    Poly1305 mac = macFor(k);
    chacha20XorAndMac(k, plaintext.data(), out, plaintext.size(), true, mac, level);
    secureWipe(&k, sizeof k);
    finishTag(mac, plaintext.size(), out + plaintext.size());
}

bool chachaPolyOpenTo(const std::uint8_t* key, const std::uint8_t* nonce, ByteView sealed, std::uint8_t* out,
                      SimdLevel level)
{
    if (sealed.size() < kTagBytes)
        return false;
    const std::size_t length = sealed.size() - kTagBytes;
    ChaChaKey k = makeChaChaKey(key, nonce);
    // Authenticating and decrypting in one pass is what makes opening as fast
    // as sealing; on a mismatch the output is wiped, so no plaintext of a
    // forged chunk ever leaves this function. out must not overlap sealed.
    Poly1305 mac = macFor(k);
    chacha20XorAndMac(k, sealed.data(), out, length, false, mac, level);
    secureWipe(&k, sizeof k);
    std::uint8_t expected[16];
    finishTag(mac, length, expected);
    if (!tagsEqual(expected, sealed.data() + length)) {
        secureWipe(out, length);
        return false;
    }
    return true;
}

Bytes chachaPolySeal(ByteView key, ByteView nonce, ByteView plaintext)
{
    checkSizes(key, nonce);
    Bytes out(plaintext.size() + kTagBytes);
    chachaPolySealTo(key.data(), nonce.data(), plaintext, out.data(), activeSimdLevel());
    return out;
}

Bytes chachaPolySealWithAad(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext)
{
    checkSizes(key, nonce);
    Bytes out(plaintext.size() + kTagBytes);
    const ChaChaKey k = makeChaChaKey(key.data(), nonce.data());
    chacha20Xor(k, 1, plaintext.data(), out.data(), plaintext.size(), activeSimdLevel());
    computeTag(k, aad, out.data(), plaintext.size(), out.data() + plaintext.size());
    return out;
}

Bytes chachaPolyOpen(ByteView key, ByteView nonce, ByteView sealed)
{
    checkSizes(key, nonce);
    if (sealed.size() < kTagBytes)
        throw AuthenticationError();
    Bytes out(sealed.size() - kTagBytes);
    if (!chachaPolyOpenTo(key.data(), nonce.data(), sealed, out.data(), activeSimdLevel()))
        throw AuthenticationError();
    return out;
}

}  // namespace ferro::age
