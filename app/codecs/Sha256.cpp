// SHA-256 as defined in FIPS 180-4: 64-byte blocks, big-endian words, the
// message padded with 0x80, zeros and its bit length. Where the processor has
// the SHA extensions, blocks go through SHA256RNDS2/MSG1/MSG2 (two rounds and
// four schedule words per instruction); otherwise through the portable rounds.
#include "codecs/Checksums.h"
#include "codecs/WholeBlocks.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Guards both the intrinsics code and the run-time test in compress(), so a build for another
// processor contains the portable rounds alone.
#define FERRO_HAVE_SHA_NI 1
#endif

namespace ferro::codecs {

namespace {

// compressShaNi loads four neighbouring entries at a time, starting at 4 * g, so the table must
// stay contiguous and in round order.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be 1 to 31: with 0 the left shift would be by the full 32 bits, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

#ifdef FERRO_HAVE_SHA_NI

// The static local runs the query once, on the first call, and later calls return the stored
// answer.
bool hasShaExtensions()
{
    // CPUID leaf 7, EBX bit 29; asked directly because not every compiler's
    // __builtin_cpu_supports knows "sha".
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // __get_cpuid_count returns 0 when the processor has no leaf 7, and the && then keeps ebx
        // from being read as an answer.
        const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
        // compressShaNi also uses byte shuffles and alignr (SSSE3) and a blend (SSE4.1), so these
        // must be present besides the SHA instructions.
        return sha && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
    }();
    return available;
}

// The instructions keep the state as two registers: ABEF (A in the top dword)
// and CDGH. After two rounds the old ABEF is the new CDGH, so the two registers
// simply alternate roles.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(std::uint32_t* state, const std::uint8_t* p,
                                                               std::size_t blocks)
{
    // Reverses the bytes inside each dword but keeps the dwords in order: message bytes 61 62 63
    // 80 become the word 0x61626380.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);  // b a d c
    efgh = _mm_shuffle_epi32(efgh, 0x1B);  // h g f e
    // Joins the upper half of h g f e with the lower half of b a d c, giving f e b a from the low
    // dword up, so A lands on top.
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);

    for (; blocks > 0; --blocks, p += 64) {
        // Kept because the block's result is added to the state it started from; the rounds
        // overwrite both registers.
        const __m128i savedAbef = abef;
        const __m128i savedCdgh = cdgh;
        // A ring holding the last 16 schedule words, four per register. From g = 4 on, w[g & 3]
        // still holds W[t-16] to W[t-13] and is overwritten with the four new words.
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            __m128i& m = w[g & 3];
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
            } else {
                // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16], four at a time.
                const __m128i prev = w[(g - 1) & 3];
                // Adds sigma0(W[t-15]) to W[t-16] in each lane; the second operand supplies
                // W[t-12], which the last lane needs.
                m = _mm_sha256msg1_epu32(m, w[(g - 3) & 3]);
                // Shifting the pair of registers by one dword picks W[t-7] to W[t-4]. For g = 4
                // that is W[9] to W[12].
                m = _mm_add_epi32(m, _mm_alignr_epi8(prev, w[(g - 2) & 3], 4));
                // Must come last: sigma1 for the upper two words depends on the lower two new
                // words, which the instruction can finish only once the other terms are summed.
                m = _mm_sha256msg2_epu32(m, prev);
            }
            __m128i wk = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // Uses only the low two dwords of wk. The result is the new ABEF but is stored in
            // cdgh; the second call below swaps the roles back, so after four rounds each name is
            // right again.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // Moves the upper two round inputs into the low half for the second pair of rounds.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }

    // Undoes the register layout so that the state is stored as plain a to h, the order
    // compressPortable reads.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);  // a b e f from the low dword up
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);  // g h c d
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

#endif

}  // namespace

Sha256::Sha256() : m_state(kInitial), m_block{} {}

void Sha256::compress(const std::uint8_t* block, std::size_t blocks)
{
#ifdef FERRO_HAVE_SHA_NI
    // Tested on every call. Both paths read and write m_state in the same form, so one message may
    // be hashed partly by each.
    if (hasShaExtensions() && detail::processorChecksumsEnabled()) {
        compressShaNi(m_state.data(), block, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, block += 64)
        compressPortable(block);
}

void Sha256::compressPortable(const std::uint8_t* block)
{
    std::uint32_t w[64];
    // Assembling each word from single bytes gives the big-endian value on any host and needs no
    // alignment of block.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
            std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        // The (e & f) ^ (~e & g) term takes each bit from f where e has a 1 and from g where it
        // has a 0; t2 below uses the bitwise majority of a, b and c.
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move down from the last to the first, so each is copied before it is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void Sha256::update(ByteView bytes)
{
    m_totalBytes += bytes.size();
    // Leaves m_blockUsed below 64, which finish() relies on to have room for the 0x80 byte.
    detail::feedWholeBlocks(m_block, m_blockUsed, bytes,
                            [this](const std::uint8_t* blocks, std::size_t count) { compress(blocks, count); });
}

// Pads and compresses what is left, then resets the object, so a following update() starts a new
// message.
Sha256::Digest Sha256::finish()
{
    const std::uint64_t bitLength = m_totalBytes * 8;
    m_block[m_blockUsed++] = 0x80;
    // The length needs bytes 56 to 63. With 55 pending bytes the marker makes 56 and one block is
    // enough; with 56 it makes 57, so this block is zero-filled and compressed, and the length
    // goes into a second one.
    if (m_blockUsed > 56) {
        std::memset(m_block.data() + m_blockUsed, 0, 64 - m_blockUsed);
        compress(m_block.data(), 1);
        m_blockUsed = 0;
    }
    // Clears old bytes up to the length field; this is all 56 when the branch above has just
    // emptied the block.
    std::memset(m_block.data() + m_blockUsed, 0, 56 - m_blockUsed);
    for (int i = 0; i < 8; ++i)
        m_block[56 + i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
    compress(m_block.data(), 1);
    Digest out;
    // Writes each state word with its most significant byte first, whatever the host's byte order.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
    *this = Sha256();
    return out;
}

Sha256::Digest Sha256::digest(ByteView bytes)
{
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

}  // namespace ferro::codecs
