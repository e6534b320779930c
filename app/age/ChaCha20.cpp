// ChaCha20 (RFC 8439 section 2.3/2.4) with 4, 8 or 16 blocks per step in
// SSE2, AVX2 or AVX-512, interleaved with the scalar Poly1305, or with
// Poly1305 in eight vector lanes where the processor has AVX-512 IFMA.
#include "age/ChaCha20.h"

#include "age/Crypto.h"
#include "age/Poly1305.h"
#include "common/Endian.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Encrypts or decrypts with the ChaCha20 key stream and, where asked, feeds the ciphertext to
// Poly1305 in the same pass. The exported functions at the end pick a path by SimdLevel: the
// widest batches run first, and what they leave over falls through to narrower ones, down to
// single scalar blocks and a partial tail. The vector workers take a number of batches and return
// the number of 64-byte blocks done, from which the caller derives the next offset and block
// counter. The MAC state lives in the caller's Poly1305 object and must receive the ciphertext in
// order, so the paths hand it over strictly one after the other.
#define FERRO_X86 1
#endif

namespace ferro::age {

namespace {

// The first four words of the state, fixed by RFC 8439 and shared by the scalar and vector
// versions.
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The quarter round uses 16, 12, 8 and 7.
inline std::uint32_t rotl(std::uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// clang-format off
#define FERRO_QR(a, b, c, d)                                                                                 \
    a += b; d ^= a; d = rotl(d, 16);                                                                         \
    c += d; b ^= c; b = rotl(b, 12);                                                                         \
    a += b; d ^= a; d = rotl(d, 8);                                                                          \
    c += d; b ^= c; b = rotl(b, 7);

// Writes one 64-byte key stream block. This is the scalar reference for the vector versions, which
// lay out the same state and must give the same bytes.
void blockPortable(const ChaChaKey& k, std::uint32_t counter, std::uint8_t out[64])
{
    // State layout: four constants, eight key words, the block counter in word 12, then three
    // nonce words. The input is kept whole because it is added back after the rounds.
    std::uint32_t in[16] = {kSigma[0], kSigma[1], kSigma[2], kSigma[3], k.key[0], k.key[1], k.key[2], k.key[3],
                            k.key[4],  k.key[5],  k.key[6],  k.key[7],  counter,  k.nonce[0], k.nonce[1], k.nonce[2]};
    std::uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
    std::uint32_t x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14],
                  x15 = in[15];
    // Ten double rounds make the 20 rounds of ChaCha20. The first four quarter rounds work on the
    // columns of the 4x4 state, the other four on its diagonals.
    for (int i = 0; i < 10; ++i) {
        FERRO_QR(x0, x4, x8, x12)
        FERRO_QR(x1, x5, x9, x13)
        FERRO_QR(x2, x6, x10, x14)
        FERRO_QR(x3, x7, x11, x15)
        FERRO_QR(x0, x5, x10, x15)
        FERRO_QR(x1, x6, x11, x12)
        FERRO_QR(x2, x7, x8, x13)
        FERRO_QR(x3, x4, x9, x14)
        // clang-format on
    }
    // Adding the input state makes the block function one-way: the rounds alone could be run
    // backwards to recover the key. Words are stored little-endian whatever the host's byte order.
    const std::uint32_t x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
    for (int i = 0; i < 16; ++i)
        storeLe32(out + 4 * i, x[i] + in[i]);
}

#ifdef FERRO_X86

// Four blocks at once: vector i holds word i of the four blocks.
std::size_t xorSse2(const ChaChaKey& k, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks4)
{
    // SSE2 has neither a rotate nor a byte shuffle, so a rotation takes two shifts and an OR.
    auto rot = [](__m128i v, int n) { return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n)); };
    // blocks4 counts batches of four blocks (256 bytes), not blocks. The counter is a 32-bit word
    // and wraps to 0 after 2^32 - 1, so the caller must keep a message below that.
    for (std::size_t n = 0; n < blocks4; ++n, counter += 4, in += 256, out += 256) {
        __m128i s[16];
        for (int i = 0; i < 4; ++i)
            s[i] = _mm_set1_epi32(int(kSigma[i]));
        for (int i = 0; i < 8; ++i)
            s[4 + i] = _mm_set1_epi32(int(k.key[i]));
        // _mm_set_epi32 names the highest lane first, so lane 0 gets the counter itself. With
        // counter 5 the lanes hold 5, 6, 7 and 8.
        s[12] = _mm_add_epi32(_mm_set1_epi32(int(counter)), _mm_set_epi32(3, 2, 1, 0));
        for (int i = 0; i < 3; ++i)
            s[13 + i] = _mm_set1_epi32(int(k.nonce[i]));
        __m128i x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = s[i];
// clang-format off
#define FERRO_QR4(a, b, c, d)                                                                                \
    x[a] = _mm_add_epi32(x[a], x[b]); x[d] = rot(_mm_xor_si128(x[d], x[a]), 16);                             \
    x[c] = _mm_add_epi32(x[c], x[d]); x[b] = rot(_mm_xor_si128(x[b], x[c]), 12);                             \
    x[a] = _mm_add_epi32(x[a], x[b]); x[d] = rot(_mm_xor_si128(x[d], x[a]), 8);                              \
    x[c] = _mm_add_epi32(x[c], x[d]); x[b] = rot(_mm_xor_si128(x[b], x[c]), 7);
        for (int r = 0; r < 10; ++r) {
            FERRO_QR4(0, 4, 8, 12) FERRO_QR4(1, 5, 9, 13) FERRO_QR4(2, 6, 10, 14) FERRO_QR4(3, 7, 11, 15)
            FERRO_QR4(0, 5, 10, 15) FERRO_QR4(1, 6, 11, 12) FERRO_QR4(2, 7, 8, 13) FERRO_QR4(3, 4, 9, 14)
            // clang-format on
        }
#undef FERRO_QR4
        // s still holds the per-lane counters, so each block gets its own input state added back.
        for (int i = 0; i < 16; ++i)
            x[i] = _mm_add_epi32(x[i], s[i]);
        // Transpose each group of four words so that r[b] holds words
        // 4g..4g+3 of block b.
        for (int g = 0; g < 4; ++g) {
            const __m128i t0 = _mm_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
            const __m128i t1 = _mm_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
            const __m128i t2 = _mm_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
            const __m128i t3 = _mm_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
            const __m128i r[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                  _mm_unpackhi_epi64(t2, t3)};
            for (int b = 0; b < 4; ++b) {
                // Block b starts at 64 * b and group g covers 16 of its bytes: block 2, group 3
                // lands at 128 + 48 = 176.
                const std::size_t at = 64 * b + 16 * g;
                // The input is loaded before the same offset is stored, so in and out may be the
                // same buffer here.
                const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_xor_si128(data, r[b]));
            }
        }
    }
    return blocks4 * 4;
}

// Runs after each double round of a batch; lets the scalar Poly1305 be
// stitched in while the vector unit works.
struct NoHook {
    void operator()(int) {}
};

// The scalar Poly1305 spread over the ten double rounds of a batch of
// kBlocks MAC blocks: the input batch when opening, the batch sealed just
// before when sealing (null for the first batch).
template <std::size_t kBlocks>
struct StitchedMac {
    // A reference, so the running MAC carries on from batch to batch although a new hook is built
    // for each one.
    Poly1305& mac;
    const std::uint8_t* data;
    void operator()(int r)
    {
        // The first batch when sealing has no earlier ciphertext to absorb, so its rounds run
        // without MAC work.
        if (!data)
            return;
        // Spreads kBlocks over ten calls, with the remainder going to the last ones. For 32
        // blocks, rounds 0 to 7 take 3 and rounds 8 and 9 take 4: 24 + 8 = 32. For 64 blocks, six
        // calls take 6 and four take 7: 36 + 28 = 64.
        const std::size_t count = kBlocks / 10 + (r >= 10 - int(kBlocks % 10) ? 1 : 0);
        mac.blocks(data, count, 1);
        data += 16 * count;
    }
};

// Eight blocks at once with AVX2: one batch of 512 bytes. hook(r) runs after
// double round r.
template <class Hook>
__attribute__((target("avx2"), always_inline)) inline void chacha8Xor(const ChaChaKey& k, std::uint32_t counter,
                                                                      const std::uint8_t* in, std::uint8_t* out,
                                                                      Hook& hook)
{
    // Rotations by 16 and 8 move whole bytes, so one byte shuffle replaces two shifts and an OR.
    // The indices run from the lowest byte up and repeat because the shuffle works within each
    // 128-bit lane. Rotations by 12 and 7 still need the shifts.
    const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                           10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                          11, 8, 9, 10, 15, 12, 13, 14);
    __m256i s[16];
    for (int i = 0; i < 4; ++i)
        s[i] = _mm256_set1_epi32(int(kSigma[i]));
    for (int i = 0; i < 8; ++i)
        s[4 + i] = _mm256_set1_epi32(int(k.key[i]));
    // The setr form names the lowest lane first, the reverse of the set form in xorSse2, so lane j
    // again computes block counter + j.
    s[12] = _mm256_add_epi32(_mm256_set1_epi32(int(counter)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int i = 0; i < 3; ++i)
        s[13 + i] = _mm256_set1_epi32(int(k.nonce[i]));
    __m256i x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = s[i];
// clang-format off
#define FERRO_QR8(a, b, c, d)                                                                                \
    x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_shuffle_epi8(_mm256_xor_si256(x[d], x[a]), rot16);    \
    x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                                \
    x[b] = _mm256_or_si256(_mm256_slli_epi32(x[b], 12), _mm256_srli_epi32(x[b], 20));                        \
    x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_shuffle_epi8(_mm256_xor_si256(x[d], x[a]), rot8);     \
    x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                                \
    x[b] = _mm256_or_si256(_mm256_slli_epi32(x[b], 7), _mm256_srli_epi32(x[b], 25));
    // The hook runs inside the loop so that its scalar instructions can overlap with the vector
    // ones. It must not depend on this batch's output, which is not written until after the
    // rounds.
    for (int r = 0; r < 10; ++r) {
        FERRO_QR8(0, 4, 8, 12) FERRO_QR8(1, 5, 9, 13) FERRO_QR8(2, 6, 10, 14) FERRO_QR8(3, 7, 11, 15)
        FERRO_QR8(0, 5, 10, 15) FERRO_QR8(1, 6, 11, 12) FERRO_QR8(2, 7, 8, 13) FERRO_QR8(3, 4, 9, 14)
            // clang-format on
            hook(r);
    }
#undef FERRO_QR8
    for (int i = 0; i < 16; ++i)
        x[i] = _mm256_add_epi32(x[i], s[i]);
    // Per 128-bit lane the same transpose as SSE2: r[g][b] holds words
    // 4g..4g+3 of block b (low lane) and of block b + 4 (high lane).
    __m256i r[4][4];
    for (int g = 0; g < 4; ++g) {
        const __m256i t0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i t1 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
        const __m256i t2 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i t3 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
        r[g][0] = _mm256_unpacklo_epi64(t0, t1);
        r[g][1] = _mm256_unpackhi_epi64(t0, t1);
        r[g][2] = _mm256_unpacklo_epi64(t2, t3);
        r[g][3] = _mm256_unpackhi_epi64(t2, t3);
    }
    for (int b = 0; b < 4; ++b) {
        // Selector 0x20 joins the low lanes of two vectors and 0x31 their high lanes. lo0 and lo1
        // are therefore the two halves of block b, hi0 and hi1 those of block b + 4. For b = 1 the
        // offsets are 64, 96, 320 and 352.
        const __m256i lo0 = _mm256_permute2x128_si256(r[0][b], r[1][b], 0x20);
        const __m256i lo1 = _mm256_permute2x128_si256(r[2][b], r[3][b], 0x20);
        const __m256i hi0 = _mm256_permute2x128_si256(r[0][b], r[1][b], 0x31);
        const __m256i hi1 = _mm256_permute2x128_si256(r[2][b], r[3][b], 0x31);
        const std::size_t at[4] = {std::size_t(64 * b), std::size_t(64 * b + 32), std::size_t(64 * (b + 4)),
                                   std::size_t(64 * (b + 4) + 32)};
        const __m256i ks[4] = {lo0, lo1, hi0, hi1};
        for (int q = 0; q < 4; ++q) {
            const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at[q]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at[q]), _mm256_xor_si256(data, ks[q]));
        }
    }
}

__attribute__((target("avx2"))) std::size_t xorAvx2(const ChaChaKey& k, std::uint32_t counter, const std::uint8_t* in,
                                                    std::uint8_t* out, std::size_t blocks8)
{
    NoHook none;
    for (std::size_t n = 0; n < blocks8; ++n, counter += 8, in += 512, out += 512)
        chacha8Xor(k, counter, in, out, none);
    return blocks8 * 8;
}

// Same key stream as xorAvx2, with the MAC interleaved. When opening, the ciphertext is the input
// and is absorbed during its own batch, before that batch is overwritten in an in-place call. When
// sealing, it exists only after the rounds, so the MAC runs one batch behind.
__attribute__((target("avx2"))) std::size_t xorAvx2Mac(const ChaChaKey& k, std::uint32_t counter,
                                                       const std::uint8_t* in, std::uint8_t* out, std::size_t blocks8,
                                                       bool sealing, Poly1305& mac)
{
    for (std::size_t n = 0; n < blocks8; ++n, counter += 8, in += 512, out += 512) {
        StitchedMac<32> hook{mac, sealing ? (n > 0 ? out - 512 : nullptr) : in};
        chacha8Xor(k, counter, in, out, hook);
    }
    // The loop leaves the last sealed batch unabsorbed. With three batches, the rounds of batch 1
    // absorb batch 0, those of batch 2 absorb batch 1, and this call absorbs batch 2. out already
    // points past the end, hence the step back; the check on blocks8 keeps it from reaching before
    // the buffer.
    if (sealing && blocks8 > 0)
        mac.blocks(out - 512, 32, 1);
    return blocks8 * 8;
}

// Sixteen blocks at once with AVX-512 and its rotate instruction: one batch
// of 1024 bytes. hook(r) runs after double round r.
template <class Hook>
__attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline void chacha16Xor(const ChaChaKey& k,
                                                                                        std::uint32_t counter,
                                                                                        const std::uint8_t* in,
                                                                                        std::uint8_t* out, Hook& hook)
{
    __m512i s[16];
    for (int i = 0; i < 4; ++i)
        s[i] = _mm512_set1_epi32(int(kSigma[i]));
    for (int i = 0; i < 8; ++i)
        s[4 + i] = _mm512_set1_epi32(int(k.key[i]));
    // Lane j computes block counter + j, for j from 0 to 15.
    s[12] = _mm512_add_epi32(_mm512_set1_epi32(int(counter)),
                             _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    for (int i = 0; i < 3; ++i)
        s[13 + i] = _mm512_set1_epi32(int(k.nonce[i]));
    __m512i x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = s[i];
// clang-format off
#define FERRO_QR16(a, b, c, d)                                                                               \
    x[a] = _mm512_add_epi32(x[a], x[b]); x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 16);          \
    x[c] = _mm512_add_epi32(x[c], x[d]); x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 12);          \
    x[a] = _mm512_add_epi32(x[a], x[b]); x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 8);           \
    x[c] = _mm512_add_epi32(x[c], x[d]); x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 7);
    for (int r = 0; r < 10; ++r) {
        FERRO_QR16(0, 4, 8, 12) FERRO_QR16(1, 5, 9, 13) FERRO_QR16(2, 6, 10, 14) FERRO_QR16(3, 7, 11, 15)
        FERRO_QR16(0, 5, 10, 15) FERRO_QR16(1, 6, 11, 12) FERRO_QR16(2, 7, 8, 13) FERRO_QR16(3, 4, 9, 14)
            // clang-format on
            hook(r);
    }
#undef FERRO_QR16
    for (int i = 0; i < 16; ++i)
        x[i] = _mm512_add_epi32(x[i], s[i]);
    // Per 128-bit lane L, r[g][b] holds words 4g..4g+3 of block 4L + b;
    // a 4x4 transpose of lanes then gathers each block's 64 bytes.
    __m512i r[4][4];
    for (int g = 0; g < 4; ++g) {
        const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
        const __m512i t1 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
        const __m512i t2 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
        const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
        r[g][0] = _mm512_unpacklo_epi64(t0, t1);
        r[g][1] = _mm512_unpackhi_epi64(t0, t1);
        r[g][2] = _mm512_unpacklo_epi64(t2, t3);
        r[g][3] = _mm512_unpackhi_epi64(t2, t3);
    }
    for (int b = 0; b < 4; ++b) {
        // Selector 0x44 takes lanes 0 and 1 of both inputs, 0xEE lanes 2 and 3. Below, 0x88 then
        // takes lanes 0 and 2 and 0xDD lanes 1 and 3, so ks[L] ends up with lane L of r[0][b] to
        // r[3][b], the 64 bytes of one block.
        const __m512i t0 = _mm512_shuffle_i32x4(r[0][b], r[1][b], 0x44);
        const __m512i t1 = _mm512_shuffle_i32x4(r[2][b], r[3][b], 0x44);
        const __m512i t2 = _mm512_shuffle_i32x4(r[0][b], r[1][b], 0xEE);
        const __m512i t3 = _mm512_shuffle_i32x4(r[2][b], r[3][b], 0xEE);
        const __m512i ks[4] = {_mm512_shuffle_i32x4(t0, t1, 0x88), _mm512_shuffle_i32x4(t0, t1, 0xDD),
                               _mm512_shuffle_i32x4(t2, t3, 0x88), _mm512_shuffle_i32x4(t2, t3, 0xDD)};
        for (int lane = 0; lane < 4; ++lane) {
            // Lane 2 with b = 3 is block 11, at byte 704.
            const std::size_t at = 64 * std::size_t(4 * lane + b);
            const __m512i data = _mm512_loadu_si512(in + at);
            _mm512_storeu_si512(out + at, _mm512_xor_si512(data, ks[lane]));
        }
    }
}

// The scheme of xorAvx2Mac with batches of 1024 bytes, or 64 MAC blocks: in step with the input
// when opening, one batch behind when sealing. blocks16 counts batches.
__attribute__((target("avx2,avx512f,avx512vl"))) std::size_t xorAvx512Mac(const ChaChaKey& k, std::uint32_t counter,
                                                                          const std::uint8_t* in, std::uint8_t* out,
                                                                          std::size_t blocks16, bool sealing,
                                                                          Poly1305& mac)
{
    for (std::size_t n = 0; n < blocks16; ++n, counter += 16, in += 1024, out += 1024) {
        StitchedMac<64> hook{mac, sealing ? (n > 0 ? out - 1024 : nullptr) : in};
        chacha16Xor(k, counter, in, out, hook);
    }
    // Absorbs the last sealed batch, which no later round loop picks up.
    if (sealing && blocks16 > 0)
        mac.blocks(out - 1024, 64, 1);
    return blocks16 * 16;
}

// Poly1305 in eight vector lanes with 52-bit multiply-adds (AVX-512 IFMA).
// Numbers mod p = 2^130 - 5 are three limbs of 44, 44 and 42 bits. Lane j
// accumulates blocks j, j + 8, j + 16, ... by Horner's rule with r^8; at the
// end lane j is multiplied by r^(8-j) and the lanes are added, which gives
// the same sum as the block-by-block rule.
namespace ifma {

// 44 + 44 + 42 = 130 bits, so a carry out of the top limb has weight 2^130 and comes back into
// limb 0 times 5.
constexpr std::uint64_t kMask44 = (std::uint64_t{1} << 44) - 1;
constexpr std::uint64_t kMask42 = (std::uint64_t{1} << 42) - 1;

// The value is v[0] + v[1] * 2^44 + v[2] * 2^88. Limbs may run slightly over their width between
// steps.
struct Limbs {
    std::uint64_t v[3];
};

// a * b mod p on 44-bit limbs, carried so every limb is below 2^44 + 2^12.
Limbs mulScalar(const Limbs& a, const Limbs& b)
{
    using u128 = unsigned __int128;
    // 2^132 = 4 * 2^130 = 20 (mod p): products above limb 2 come back times 20.
    const std::uint64_t s1 = b.v[1] * 20, s2 = b.v[2] * 20;
    // Limb indices add up to the weight: a1 * b2 and a2 * b1 sit at 2^132 and fold into limb 0
    // through the factor 20, while a2 * b2 at 2^176 folds into limb 1.
    u128 d0 = u128(a.v[0]) * b.v[0] + u128(a.v[1]) * s2 + u128(a.v[2]) * s1;
    u128 d1 = u128(a.v[0]) * b.v[1] + u128(a.v[1]) * b.v[0] + u128(a.v[2]) * s2;
    u128 d2 = u128(a.v[0]) * b.v[2] + u128(a.v[1]) * b.v[1] + u128(a.v[2]) * b.v[0];
    // Carries go from low to high before the masks are applied, since each sum can be far wider
    // than 64 bits.
    d1 += d0 >> 44;
    d2 += d1 >> 44;
    std::uint64_t r0 = std::uint64_t(d0) & kMask44;
    std::uint64_t r1 = std::uint64_t(d1) & kMask44;
    const std::uint64_t r2 = std::uint64_t(d2) & kMask42;
    // 2^130 = 5 (mod p)
    const u128 c = (d2 >> 42) * 5 + r0;
    r0 = std::uint64_t(c) & kMask44;
    // This last carry is not passed on to limb 2, which is why limb 1 may end up a little above 44
    // bits.
    r1 += std::uint64_t(c >> 44);
    return {{r0, r1, r2}};
}

// A multiplier for mulAdd, one value per lane. The multiples of 20 are prepared once so that the
// reduction costs no extra multiplication; 20 times a 44-bit limb stays below 2^49 and so fits the
// 52-bit inputs.
struct Mul {
    __m512i r0, r1, r2, s1, s2;  // s = 20 r
};

// An always_inline function must be compiled for instruction sets its caller also has, so this
// list has to stay in line with the target of xorMac.
#define FERRO_IFMA __attribute__((target("avx2,avx512f,avx512vl,avx512ifma"), always_inline)) inline

// a * m.r + add, partly reduced: limbs below 2^44 + 2^21, fit for the next
// multiply-add (whose inputs must stay below 2^52).
FERRO_IFMA void mulAdd(__m512i& a0, __m512i& a1, __m512i& a2, const Mul& m, __m512i add0, __m512i add1, __m512i add2)
{
    const __m512i zero = _mm512_setzero_si512();
    // Each product of up to 104 bits is split: the lo form adds its low 52 bits, the hi form the
    // bits above. The addend goes into the low sums, so multiplying and adding the next message
    // block is one step.
    __m512i lo0 = _mm512_madd52lo_epu64(add0, a0, m.r0);
    __m512i lo1 = _mm512_madd52lo_epu64(add1, a0, m.r1);
    __m512i lo2 = _mm512_madd52lo_epu64(add2, a0, m.r2);
    __m512i hi0 = _mm512_madd52hi_epu64(zero, a0, m.r0);
    __m512i hi1 = _mm512_madd52hi_epu64(zero, a0, m.r1);
    __m512i hi2 = _mm512_madd52hi_epu64(zero, a0, m.r2);
    lo0 = _mm512_madd52lo_epu64(lo0, a1, m.s2);
    lo1 = _mm512_madd52lo_epu64(lo1, a1, m.r0);
    lo2 = _mm512_madd52lo_epu64(lo2, a1, m.r1);
    hi0 = _mm512_madd52hi_epu64(hi0, a1, m.s2);
    hi1 = _mm512_madd52hi_epu64(hi1, a1, m.r0);
    hi2 = _mm512_madd52hi_epu64(hi2, a1, m.r1);
    lo0 = _mm512_madd52lo_epu64(lo0, a2, m.s1);
    lo1 = _mm512_madd52lo_epu64(lo1, a2, m.s2);
    lo2 = _mm512_madd52lo_epu64(lo2, a2, m.r0);
    hi0 = _mm512_madd52hi_epu64(hi0, a2, m.s1);
    hi1 = _mm512_madd52hi_epu64(hi1, a2, m.s2);
    hi2 = _mm512_madd52hi_epu64(hi2, a2, m.r0);
    // The high halves weigh 2^52 more than their low halves: hi0 and hi1 move
    // up one limb shifted by 8, hi2 lands at 2^140 = 5 * 2^10 (mod p).
    lo1 = _mm512_add_epi64(lo1, _mm512_slli_epi64(hi0, 8));
    lo2 = _mm512_add_epi64(lo2, _mm512_slli_epi64(hi1, 8));
    // The two shifts multiply by 4096 + 1024 = 5120 = 5 * 2^10.
    lo0 = _mm512_add_epi64(lo0, _mm512_add_epi64(_mm512_slli_epi64(hi2, 12), _mm512_slli_epi64(hi2, 10)));
    // One carry step on every limb at once.
    const __m512i mask44 = _mm512_set1_epi64(std::int64_t(kMask44));
    // The three carries are taken from the sums before any of them is changed, so there is no
    // chain from limb to limb. The limbs can stay slightly too large, which the next
    // multiplication allows for.
    const __m512i c0 = _mm512_srli_epi64(lo0, 44);
    const __m512i c1 = _mm512_srli_epi64(lo1, 44);
    const __m512i c2 = _mm512_srli_epi64(lo2, 42);
    // c2 has weight 2^130 and is added as c2 + 4 * c2 = 5 * c2.
    a0 = _mm512_add_epi64(_mm512_and_si512(lo0, mask44), _mm512_add_epi64(c2, _mm512_slli_epi64(c2, 2)));
    a1 = _mm512_add_epi64(_mm512_and_si512(lo1, mask44), c0);
    a2 = _mm512_add_epi64(_mm512_and_si512(lo2, _mm512_set1_epi64(std::int64_t(kMask42))), c1);
}

// Eight message blocks (128 bytes) as limbs, each with its 2^128 bit.
FERRO_IFMA void loadBlocks(const std::uint8_t* p, __m512i& m0, __m512i& m1, __m512i& m2)
{
    const __m512i v0 = _mm512_loadu_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p + 64);
    // Each 16-byte block is two 64-bit words. Indices 0 to 7 select from v0 and 8 to 15 from v1,
    // so lo gets the even words and hi the odd ones, with block j in lane j.
    const __m512i lo = _mm512_permutex2var_epi64(v0, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), v1);
    const __m512i hi = _mm512_permutex2var_epi64(v0, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), v1);
    const __m512i mask44 = _mm512_set1_epi64(std::int64_t(kMask44));
    // Limb 0 is bits 0 to 43 of the block. Limb 1 joins the upper 20 bits of lo to the lower 24 of
    // hi. Limb 2 is the remaining 40 bits, where bit 40 weighs 2^88 * 2^40 = 2^128.
    m0 = _mm512_and_si512(lo, mask44);
    m1 = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), mask44);
    m2 = _mm512_or_si512(_mm512_srli_epi64(hi, 24), _mm512_set1_epi64(std::int64_t{1} << 40));
}

// Puts the same power of r in all eight lanes, as needed for the r^8 steps; finish builds its own
// multiplier with a different power per lane.
FERRO_IFMA Mul broadcastMul(const Limbs& r)
{
    return {_mm512_set1_epi64(std::int64_t(r.v[0])), _mm512_set1_epi64(std::int64_t(r.v[1])),
            _mm512_set1_epi64(std::int64_t(r.v[2])), _mm512_set1_epi64(std::int64_t(r.v[1] * 20)),
            _mm512_set1_epi64(std::int64_t(r.v[2] * 20))};
}

// r^1 .. r^8 (index 0 unused).
void powersOfR(const Poly1305& mac, Limbs powers[9])
{
    // Splits the two 64-bit words of r into limbs with the same cuts as loadBlocks, but without
    // the 2^128 bit. Each further power is the one before times r.
    const std::uint64_t key0 = mac.r0(), key1 = mac.r1();
    powers[0] = {};
    powers[1] = {{key0 & kMask44, ((key0 >> 44) | (key1 << 20)) & kMask44, key1 >> 24}};
    for (int i = 2; i <= 8; ++i)
        powers[i] = mulScalar(powers[i - 1], powers[1]);
}

// The lanes start with the first eight blocks; the running accumulator
// joins the first of them.
FERRO_IFMA void start(const Poly1305& mac, const std::uint8_t* data, __m512i& a0, __m512i& a1, __m512i& a2)
{
    // The accumulator goes into lane 0 alone, the last argument of _mm512_set_epi64, because
    // Poly1305 adds it to the first block before multiplying. h[2] starts at 2^128, hence its
    // shift by 40 within limb 2.
    std::uint64_t h[3];
    mac.accumulator(h);
    loadBlocks(data, a0, a1, a2);
    a0 = _mm512_add_epi64(a0, _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, std::int64_t(h[0] & kMask44)));
    a1 = _mm512_add_epi64(a1,
                          _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, std::int64_t(((h[0] >> 44) | (h[1] << 20)) & kMask44)));
    a2 = _mm512_add_epi64(a2, _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, std::int64_t((h[1] >> 24) | (h[2] << 40))));
}

// Lane j times r^(8-j), then the sum of the lanes goes back to mac.
FERRO_IFMA void finish(Poly1305& mac, const Limbs powers[9], __m512i a0, __m512i a1, __m512i a2)
{
    // Indexed by limb, then lane, so that each row loads as one vector; the aligned loads below
    // need the 64-byte alignment. Lane 0 gets r^8 and lane 7 gets r^1. With 16 blocks, block 0 is
    // multiplied by r^8 in the loop and again here, giving r^16, and block 15 by r^1, as in the
    // block-by-block rule.
    alignas(64) std::uint64_t p[5][8];
    for (int j = 0; j < 8; ++j) {
        for (int l = 0; l < 3; ++l)
            p[l][j] = powers[8 - j].v[l];
        p[3][j] = p[1][j] * 20;
        p[4][j] = p[2][j] * 20;
    }
    const Mul last{_mm512_load_si512(p[0]), _mm512_load_si512(p[1]), _mm512_load_si512(p[2]), _mm512_load_si512(p[3]),
                   _mm512_load_si512(p[4])};
    const __m512i zero = _mm512_setzero_si512();
    mulAdd(a0, a1, a2, last, zero, zero, zero);
    // Eight limbs just over 44 bits add up to less than 2^48, so the 64-bit sums cannot overflow.
    std::uint64_t s0 = std::uint64_t(_mm512_reduce_add_epi64(a0));
    std::uint64_t s1 = std::uint64_t(_mm512_reduce_add_epi64(a1));
    std::uint64_t s2 = std::uint64_t(_mm512_reduce_add_epi64(a2));
    // Carry to 44/44/42 bits; the top limb may keep a bit or two over, as the
    // scalar path only needs h below 2^131.
    s1 += s0 >> 44;
    s0 &= kMask44;
    s2 += s1 >> 44;
    s1 &= kMask44;
    s0 += (s2 >> 42) * 5;
    s2 &= kMask42;
    s1 += s0 >> 44;
    s0 &= kMask44;
    s2 += s1 >> 44;
    s1 &= kMask44;
    // Repacks the limbs into 64-bit words: 44 + 20 bits, then 24 + 40 bits, then what is left of
    // the top limb.
    const std::uint64_t h[3] = {s0 | (s1 << 44), (s1 >> 20) | (s2 << 24), s2 >> 40};
    mac.setAccumulator(h);
    // The table holds powers of r, which is part of the one-time MAC key.
    secureWipe(p, sizeof p);
}

// The AVX-512 key stream with Poly1305 in vector lanes: the MAC absorbs each
// batch's ciphertext right after it was made (sealing) or decrypted
// (opening), while it is still in the first-level cache.
__attribute__((target("avx2,avx512f,avx512vl,avx512ifma"))) std::size_t xorMac(const ChaChaKey& k,
                                                                               std::uint32_t counter,
                                                                               const std::uint8_t* in,
                                                                               std::uint8_t* out, std::size_t blocks16,
                                                                               bool sealing, Poly1305& mac)
{
    // With no batch the lanes would never be set by start, and finish would work on uninitialized
    // values.
    if (blocks16 == 0)
        return 0;
    Limbs powers[9];
    powersOfR(mac, powers);
    const Mul r8 = broadcastMul(powers[8]);
    __m512i a0, a1, a2;
    NoHook none;
    for (std::size_t n = 0; n < blocks16; ++n, counter += 16, in += 1024, out += 1024) {
        chacha16Xor(k, counter, in, out, none);
        // The MAC covers ciphertext in both directions. When opening, in is read here after out
        // has been written, so the two must not overlap on this path.
        const std::uint8_t* c = sealing ? out : in;
        std::size_t i = 0;
        // The first 128 bytes seed the lanes without a multiplication, so the loop below starts at
        // the second group. Every later batch runs all eight groups of eight blocks, each one
        // Horner step with r^8.
        if (n == 0) {
            start(mac, c, a0, a1, a2);
            i = 1;
        }
        for (; i < 8; ++i) {
            __m512i m0, m1, m2;
            loadBlocks(c + 128 * i, m0, m1, m2);
            mulAdd(a0, a1, a2, r8, m0, m1, m2);
        }
    }
    finish(mac, powers, a0, a1, a2);
    secureWipe(powers, sizeof powers);
    return blocks16 * 16;
}

#undef FERRO_IFMA

}  // namespace ifma

#endif  // FERRO_X86

}  // namespace

// Reads 32 key bytes and 12 nonce bytes as little-endian words once, so that the block functions
// can use them directly as state words.
ChaChaKey makeChaChaKey(const std::uint8_t key[32], const std::uint8_t nonce[12])
{
    ChaChaKey k{};
    for (int i = 0; i < 8; ++i)
        k.key[i] = loadLe32(key + 4 * i);
    for (int i = 0; i < 3; ++i)
        k.nonce[i] = loadLe32(nonce + 4 * i);
    return k;
}

// One raw key stream block for the given counter, without any XOR.
void chacha20Block(const ChaChaKey& k, std::uint32_t counter, std::uint8_t out[64])
{
    blockPortable(k, counter, out);
}

// Takes any length, including 0, and works in place. For 1000 bytes at the avx2 level: 15 whole
// blocks, of which AVX2 does 8, SSE2 4 and the scalar loop 3, then a tail of 40 bytes at offset
// 960.
void chacha20Xor(const ChaChaKey& k, std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t length, SimdLevel level)
{
    std::size_t blocks = length / 64;
    std::size_t done = 0;
#ifdef FERRO_X86
    // The comparison relies on the SimdLevel values rising with capability; levels above avx2 also
    // take this path, as there is no plain AVX-512 version.
    if (level >= SimdLevel::avx2 && blocks >= 8) {
        done = xorAvx2(k, counter, in, out, blocks / 8);
    }
    // SSE2 is part of every x86-64 processor, so just the portable level has to be excluded. The
    // counter and both pointers move on by the blocks already done.
    if (level != SimdLevel::portable && blocks - done >= 4) {
        done += xorSse2(k, counter + std::uint32_t(done), in + 64 * done, out + 64 * done, (blocks - done) / 4);
    }
#else
    (void)level;
#endif
    std::uint8_t stream[64];
    for (; done < blocks; ++done) {
        blockPortable(k, counter + std::uint32_t(done), stream);
        for (int i = 0; i < 64; ++i)
            out[64 * done + i] = in[64 * done + i] ^ stream[i];
    }
    // The tail uses up a whole counter value and drops the rest of its key stream, so a message
    // cannot be continued in the middle of a block by a second call.
    const std::size_t tail = length % 64;
    if (tail) {
        blockPortable(k, counter + std::uint32_t(blocks), stream);
        for (std::size_t i = 0; i < tail; ++i)
            out[64 * blocks + i] = in[64 * blocks + i] ^ stream[i];
    }
    // Key stream left on the stack would reveal the plaintext of the block it was used on.
    secureWipe(stream, sizeof stream);
}

// Data starts at counter 1, as RFC 8439 reserves block 0 for the Poly1305 key. The tag is neither
// finished nor compared here, so when opening, the caller must not rely on out until it has
// checked the tag.
void chacha20XorAndMac(const ChaChaKey& k, const std::uint8_t* in, std::uint8_t* out, std::size_t length, bool sealing,
                       Poly1305& mac, SimdLevel level)
{
    std::size_t done = 0;
#ifdef FERRO_X86
    // Takes as many whole 1024-byte batches as fit. For 5000 bytes that is 4096; one AVX2 batch
    // brings done to 4608, and chacha20Xor finishes the last 392 bytes from counter 1 + 72 = 73.
    if (level >= SimdLevel::avx512ifma && length >= 1024)
        done = 64 * ifma::xorMac(k, 1, in, out, length / 1024, sealing, mac);
    else if (level >= SimdLevel::avx512 && length >= 1024)
        done = 64 * xorAvx512Mac(k, 1, in, out, length / 1024, sealing, mac);
    if (level >= SimdLevel::avx2 && length - done >= 512)
        done += 64 *
            xorAvx2Mac(k, 1 + std::uint32_t(done / 64), in + done, out + done, (length - done) / 512, sealing, mac);
#endif
    const std::size_t rest = length - done;
    // The order matters: when opening, the ciphertext is absorbed before an in-place XOR would
    // overwrite it; when sealing, it can be absorbed only after the XOR has made it.
    if (!sealing)
        mac.update(in + done, rest);
    chacha20Xor(k, 1 + std::uint32_t(done / 64), in + done, out + done, rest, level);
    if (sealing)
        mac.update(out + done, rest);
}

}  // namespace ferro::age
