// ChaCha20, Poly1305, the AEAD and scrypt against the RFC 8439 and RFC 7914
// vectors, every SIMD level against the portable path, and OpenSSL as an
// independent oracle for random inputs.
#include "age/ChaCha20.h"
#include "age/Poly1305.h"
#include "age/ChaChaPoly.h"
#include "age/Scrypt.h"

#include "SeededSamples.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

using namespace ferro::age;
using ferro::testing::randomBytes;

namespace {

// Checks the ciphers, the MAC and the key derivation in three ways: against published vectors,
// against OpenSSL on random inputs, and between SIMD levels. ChaCha20 and scrypt take the level as
// an argument and are called directly for each entry of availableLevels, while the sealing
// functions take none and are steered through SimdCap. The random generators have fixed seeds, so
// a failing input comes back on the next run.
Bytes hex(std::string_view h)
{
    Bytes out;
    // Two digits make one byte, so "0a1b" gives 10 and 27. A single digit left at the end is
    // dropped.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes ascii(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Relies on SimdLevel being ordered from weakest to strongest. Portable is always in the list, and
// levels the processor lacks are left out because running them would crash the test.
std::vector<SimdLevel> availableLevels()
{
    std::vector<SimdLevel> levels{SimdLevel::portable};
    if (bestSimdLevel() >= SimdLevel::sse2)
        levels.push_back(SimdLevel::sse2);
    if (bestSimdLevel() >= SimdLevel::avx2)
        levels.push_back(SimdLevel::avx2);
    if (bestSimdLevel() >= SimdLevel::avx512)
        levels.push_back(SimdLevel::avx512);
    if (bestSimdLevel() >= SimdLevel::avx512ifma)
        levels.push_back(SimdLevel::avx512ifma);
    return levels;
}

// Restores the library's SIMD level after a test capped it.
struct SimdCap {
    explicit SimdCap(SimdLevel level) { setSimdLevelCap(level); }
    // The highest level means no cap. The earlier cap is not remembered, so nested objects would
    // lift the outer one too soon.
    ~SimdCap() { setSimdLevelCap(SimdLevel::avx512ifma); }
};

const std::string kSunscreen = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                               "future, sunscreen would be it.";

Bytes opensslChaCha20(const Bytes& key, std::uint32_t counter, const Bytes& nonce, const Bytes& in)
{
    // OpenSSL takes counter and nonce as one 16-byte value: the counter in four bytes, lowest
    // first, then the 12-byte nonce. Counter 1 becomes 01 00 00 00.
    Bytes iv(16);
    for (int i = 0; i < 4; ++i)
        iv[i] = std::uint8_t(counter >> (8 * i));
    std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
    Bytes out(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data());
    // A stream cipher holds nothing back, so this one call writes the whole output and no final
    // step is needed.
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

TEST(ChaCha20, Rfc8439BlockAndStreamVectorsAtEveryLevel)
{
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes block(64);
    chacha20Block(makeChaChaKey(key.data(), hex("000000090000004a00000000").data()), 1, block.data());
    EXPECT_EQ(block,
              hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                  "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));

    const Bytes expected =
        hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
            "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
    // The text has 114 bytes, one full 64-byte block and a tail of 50, and starts at block counter
    // 1 as in the RFC.
    const auto k = makeChaChaKey(key.data(), hex("000000000000004a00000000").data());
    for (SimdLevel level : availableLevels()) {
        Bytes out(kSunscreen.size());
        chacha20Xor(k, 1, reinterpret_cast<const std::uint8_t*>(kSunscreen.data()), out.data(), out.size(), level);
        EXPECT_EQ(out, expected) << simdLevelName(level);
    }
}

TEST(ChaCha20, EveryLevelMatchesOpenSslForAllTailLengths)
{
    std::mt19937_64 rng(7);
    // The lengths lie around one, four and eight blocks of 64 bytes, where wide code hands over to
    // narrower code or to a partial block.
    for (std::size_t length : {0, 1, 63, 64, 65, 255, 256, 257, 511, 512, 513, 1000, 4096 + 17, 65536}) {
        const Bytes key = randomBytes(32, rng), nonce = randomBytes(12, rng), in = randomBytes(length, rng);
        const std::uint32_t counter = std::uint32_t(rng());  // also crosses the 32-bit wrap
        const Bytes expected = opensslChaCha20(key, counter, nonce, in);
        for (SimdLevel level : availableLevels()) {
            Bytes out(length);
            chacha20Xor(makeChaChaKey(key.data(), nonce.data()), counter, in.data(), out.data(), length, level);
            // Leaves out the comparison when the counter could pass its 32-bit end. For 65,536
            // bytes, or 1,024 blocks, that means counters above 0xFFFFFBFE. The call above has run
            // by then, so only the comparison is skipped.
            if (counter > 0xFFFFFFFFu - length / 64 - 1)
                continue;  // OpenSSL carries into the nonce; RFC 8439 does not
            EXPECT_EQ(out, expected) << simdLevelName(level) << " length " << length;
        }
    }
}

TEST(Poly1305, Rfc8439VectorAndSplitUpdates)
{
    const Bytes key = hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    const Bytes msg = ascii("Cryptographic Forum Research Group");
    // The message has 34 bytes. Splits at 0 and 34 make one update empty, and 15, 16 and 17 leave
    // a block partly filled, just full, or full with one byte over, which the second update must
    // continue.
    for (std::size_t split : {0, 1, 15, 16, 17, 34}) {
        Poly1305 mac(key.data());
        mac.update(msg.data(), split);
        mac.update(msg.data() + split, msg.size() - split);
        Bytes tag(16);
        mac.finish(tag.data());
        EXPECT_EQ(tag, hex("a8061dc1305136c6c22b8baf0c0127a9")) << "split " << split;
    }
}

TEST(Poly1305, ReducesValuesAtTheModulus)
{
    // RFC 8439 appendix A.3 #6: h reaches 2^130 - 5 + 1; the tag must wrap to 3.
    const Bytes key = hex("02000000000000000000000000000000"
                          "00000000000000000000000000000000");
    const Bytes msg = hex("ffffffffffffffffffffffffffffffff");
    // The 16 bytes of ff with the marker bit above them are 2^129 - 1. Times r = 2 that is 2^130 -
    // 2, which is 3 more than the modulus 2^130 - 5. The second half of the key adds zero, so the
    // tag is 3, lowest byte first.
    Poly1305 mac(key.data());
    mac.update(msg.data(), msg.size());
    Bytes tag(16);
    mac.finish(tag.data());
    EXPECT_EQ(tag, hex("03000000000000000000000000000000"));
}

TEST(ChaChaPoly, Rfc8439AeadVector)
{
    // The result is the ciphertext followed by the 16-byte tag, here 114 + 16 = 130 bytes. The
    // third argument is authenticated but does not appear in the output.
    const Bytes sealed =
        chachaPolySealWithAad(hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
                              hex("070000004041424344454647"), hex("50515253c0c1c2c3c4c5c6c7"), ascii(kSunscreen));
    EXPECT_EQ(sealed,
              hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
                  "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675"
                  "945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b61161ae10b594f09e26a7e902ecbd0600691"));
}

TEST(ChaChaPoly, SealOpenRoundTripAndRejection)
{
    std::mt19937_64 rng(11);
    const Bytes key = randomBytes(32, rng), nonce = randomBytes(12, rng);
    const Bytes empty = chachaPolySeal(key, nonce, {});
    // With no plaintext only the tag remains, and opening it must give empty bytes, not an error.
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_TRUE(chachaPolyOpen(key, nonce, empty).empty());

    const Bytes plain = randomBytes(300, rng);
    const Bytes sealed = chachaPolySeal(key, nonce, plain);
    EXPECT_EQ(chachaPolyOpen(key, nonce, sealed), plain);
    // A step of 7 bits touches each of the 316 bytes at least once, tag included, and moves
    // through all eight bit positions.
    for (std::size_t bit = 0; bit < sealed.size() * 8; bit += 7) {
        Bytes bad = sealed;
        bad[bit / 8] ^= std::uint8_t(1 << (bit % 8));
        EXPECT_THROW(chachaPolyOpen(key, nonce, bad), AuthenticationError) << "bit " << bit;
    }
    Bytes otherKey = key, otherNonce = nonce;
    otherKey[0] ^= 1;
    otherNonce[11] ^= 1;
    EXPECT_THROW(chachaPolyOpen(otherKey, nonce, sealed), AuthenticationError);
    EXPECT_THROW(chachaPolyOpen(key, otherNonce, sealed), AuthenticationError);
    // Input too short to hold a tag is refused with the same error type as a wrong tag, so callers
    // have one failure to handle.
    for (std::size_t n = 0; n < 16; ++n)
        EXPECT_THROW(chachaPolyOpen(key, nonce, Bytes(n)), AuthenticationError) << n;
    // A key or nonce of the wrong size is a caller's mistake and gets a different exception type
    // from data that fails authentication.
    EXPECT_THROW(chachaPolySeal(Bytes(31), nonce, plain), std::invalid_argument);
    EXPECT_THROW(chachaPolySeal(key, Bytes(8), plain), std::invalid_argument);
}

TEST(ChaChaPoly, EveryLevelMatchesOpenSslAead)
{
    std::mt19937_64 rng(3);
    for (std::size_t length : {0, 1, 16, 100, 511, 512, 1600, 4097, 65536, 65536 + 1040}) {
        // The AEAD uses block 0 for its Poly1305 key and encrypts from counter 1. Applying that
        // same keystream to 0xff bytes gives a plaintext which sealing turns back into 0xff bytes.
        const Bytes key = randomBytes(32, rng), nonce = randomBytes(12, rng);
        // Random text, and text whose ciphertext is all ones: every Poly1305
        // limb at its largest, where a missed carry shows.
        for (const Bytes& plain : {randomBytes(length, rng), opensslChaCha20(key, 1, nonce, Bytes(length, 0xff))}) {
            Bytes expected(length + 16);
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
            EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), int(length));
            // The tag exists only after this call, so it has to come before the request for the
            // tag. It adds no ciphertext.
            EVP_EncryptFinal_ex(ctx, expected.data() + n, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, expected.data() + length);
            EVP_CIPHER_CTX_free(ctx);
            for (SimdLevel level : availableLevels()) {
                // Lives for one pass of the loop, so each level is lifted again before the next is
                // set. The list of levels was built before the first cap.
                SimdCap cap(level);
                EXPECT_EQ(chachaPolySeal(key, nonce, plain), expected) << simdLevelName(level) << " " << length;
                EXPECT_EQ(chachaPolyOpen(key, nonce, expected), plain) << simdLevelName(level) << " " << length;
            }
        }
    }
}

TEST(Scrypt, Rfc7914VectorsWithR8P1AtEveryLevel)
{
    for (SimdLevel level : availableLevels()) {
        // 14 means N = 2^14 = 16,384, which with r = 8 takes 16 MiB. The expected value is the
        // first 32 bytes of the RFC's 64-byte output, since a shorter key is a prefix of the
        // longer one.
        const auto key = scrypt(ascii("pleaseletmein"), ascii("SodiumChloride"), 14, level);
        EXPECT_EQ(Bytes(key.begin(), key.end()),
                  hex("7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"))
            << simdLevelName(level);
    }
    // N = 2^20 takes 1 GiB and about a second: the best level only.
    const auto big = scrypt(ascii("pleaseletmein"), ascii("SodiumChloride"), 20);
    EXPECT_EQ(Bytes(big.begin(), big.end()), hex("2101cb9b6a511aaeaddbbe09cf70f881ec568d574a2ffd4dabe5ee9820adaa47"));
}

TEST(Scrypt, LevelsAgreeOnRandomInputs)
{
    std::mt19937_64 rng(5);
    // logN 1 is the smallest work factor accepted, with only two table entries. The password
    // length runs from 0 to 39 bytes.
    for (int logN : {1, 2, 5, 10}) {
        const Bytes password = randomBytes(rng() % 40, rng), salt = randomBytes(44, rng);
        const auto reference = scrypt(password, salt, logN, SimdLevel::portable);
        for (SimdLevel level : availableLevels())
            EXPECT_EQ(scrypt(password, salt, logN, level), reference) << simdLevelName(level) << " logN " << logN;
    }
}

TEST(Scrypt, WorkFactorBoundsAndPasswordBytes)
{
    // The exception must name the parameter and carry the refused value, so both are checked as
    // well as its type.
    for (int logN : {0, 23, -1}) {
        try {
            scrypt({}, {}, logN);
            ADD_FAILURE() << logN;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.parameterName(), "logN");
            EXPECT_EQ(e.value(), logN);
        }
    }
    const Bytes salt(16, 7);
    // An empty password is accepted at this level; lockJob is where it is refused with a message.
    EXPECT_NO_THROW(deriveWrapKey("", salt, 1));
    // "é" precomposed and decomposed are different UTF-8 bytes, so different keys.
    EXPECT_NE(deriveWrapKey("caf\xc3\xa9", salt, 2), deriveWrapKey("cafe\xcc\x81", salt, 2));
}
