// PCLMULQDQ folding for the reflected CRCs.
//
// A 16-byte block loaded little-endian holds, in reflected order, the
// polynomial A = L*x^64 + H (L its first eight bytes). Moving A over d bits to
// the block it is XORed into needs A*x^d mod P = L*x^(d+64) + H*x^d; a
// carry-less product of reflected lanes carries an extra factor x, so the lane
// multipliers are x^(d+63) and x^(d-1) mod P. The result has the same remainder
// as the bytes it replaced, so the tables can finish the last block and tail.
#include "codecs/CrcFold.h"

#include "codecs/Checksums.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERRO_HAVE_CLMUL 1
#endif

namespace ferro::codecs::detail {

namespace {

std::atomic<bool> g_processorChecksums{true};

std::uint64_t xPowerMod(int exponent, std::uint64_t polynomialLow, int degree)
{
    std::uint64_t r = 1;
    const std::uint64_t top = std::uint64_t{1} << (degree - 1);
    const std::uint64_t mask = degree == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << degree) - 1;
    for (int i = 0; i < exponent; ++i) {
        const bool carry = (r & top) != 0;
        r = (r << 1) & mask;
        if (carry)
            r ^= polynomialLow;
    }
    return r;
}

std::uint64_t reflect64(std::uint64_t v)
{
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i)
        r |= ((v >> i) & 1) << (63 - i);
    return r;
}

}  // namespace

void useProcessorChecksums(bool enabled)
{
    g_processorChecksums.store(enabled, std::memory_order_relaxed);
}

bool processorChecksumsEnabled()
{
    return g_processorChecksums.load(std::memory_order_relaxed);
}

FoldConstants makeFoldConstants(std::uint64_t polynomialLow, int degree)
{
    const auto k = [&](int e) { return reflect64(xPowerMod(e, polynomialLow, degree)); };
    return {k(512 + 63), k(512 - 1), k(128 + 63), k(128 - 1)};
}

#ifdef FERRO_HAVE_CLMUL

bool canFold()
{
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available && processorChecksumsEnabled();
}

namespace {

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) std::size_t foldBlocks(const FoldConstants& k, std::uint64_t reg,
                                                                const std::uint8_t* p, std::size_t n,
                                                                std::uint8_t out[16])
{
    // Four independent accumulators keep the multiplier busy.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi64_si128(static_cast<long long>(reg)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    std::size_t at = 64;
    const __m128i far = _mm_set_epi64x(static_cast<long long>(k.far512High), static_cast<long long>(k.far512Low));
    for (; n - at >= 64; at += 64) {
        x0 = fold(x0, far, load(p + at));
        x1 = fold(x1, far, load(p + at + 16));
        x2 = fold(x2, far, load(p + at + 32));
        x3 = fold(x3, far, load(p + at + 48));
    }
    const __m128i near = _mm_set_epi64x(static_cast<long long>(k.near128High), static_cast<long long>(k.near128Low));
    x1 = fold(x0, near, x1);
    x2 = fold(x1, near, x2);
    x3 = fold(x2, near, x3);
    for (; n - at >= 16; at += 16)
        x3 = fold(x3, near, load(p + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x3);
    return at;
}

#else

bool canFold()
{
    return false;
}

std::size_t foldBlocks(const FoldConstants&, std::uint64_t, const std::uint8_t*, std::size_t, std::uint8_t*)
{
    return 0;
}

#endif

}  // namespace ferro::codecs::detail
