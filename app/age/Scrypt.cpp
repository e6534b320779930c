// scrypt (RFC 7914) for r = 8, p = 1: ROMix over 1024-byte blocks with
// BlockMix and Salsa20/8. PBKDF2-HMAC-SHA-256 comes from OpenSSL.
//
// The SIMD paths keep every 16-word sub-block in a diagonal order
// (x0 x5 x10 x15 | x4 x9 x14 x3 | x8 x13 x2 x7 | x12 x1 x6 x11) for the whole
// derivation, so each Salsa20 column round works on four whole vectors and
// the row round needs only three lane rotations. Word 0 keeps its place, so
// Integerify reads the same word in either order.
#include "age/Scrypt.h"

#include "common/Pages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#define FERRO_X86 1
#endif

namespace ferro::age {

namespace {

constexpr std::size_t kBlockWords = 256;  // 128 * r / 4 with r = 8
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr int kDiagonalOrder[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};
constexpr char kScryptLabel[] = "age-encryption.org/v1/scrypt";

// Below this size the first touch of the table costs less than starting a
// thread to take it over.
constexpr std::size_t kPrefaultMinBytes = std::size_t{16} << 20;

// Derivations running now: the helper below only pays where a core is idle
// (the lock derives its check's key beside its own, one per core).
std::atomic<unsigned> g_derivations{0};

// The table V: N blocks in one anonymous mapping, 2 MiB aligned and advised
// for huge pages, wiped before it is returned to the system.
//
// Fresh memory is slow to touch the first time (on a virtual machine it may
// first have to come from the host), and for a large table that costs about
// as much as the first loop of ROMix. So a helper thread on another core asks
// the kernel to fault the pages in, 2 MiB at a time, while the loop writes
// them in order. Where the kernel lacks the request, no core is idle
// or no thread can start, the loop simply faults the pages itself.
class Table {
public:
    explicit Table(std::size_t bytes) : m_bytes(bytes)
    {
        m_mapped = bytes + kHugePage;
        void* p = mapZeroPages(m_mapped);
        if (!p)
            throw std::bad_alloc();
        const unsigned running = g_derivations.fetch_add(1) + 1;
        m_base = p;
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        m_data = reinterpret_cast<std::uint32_t*>((begin + kHugePage - 1) & ~(kHugePage - 1));
        adviseHugePages(m_data, bytes);
#ifdef MADV_POPULATE_WRITE
        if (bytes >= kPrefaultMinBytes && running < std::thread::hardware_concurrency()) {
            try {
                m_prefault = std::thread([this] { prefault(); });
            } catch (const std::system_error&) {
                // No thread: the first loop faults the pages in itself.
            }
        }
#endif
    }
    ~Table()
    {
        m_stop.store(true, std::memory_order_relaxed);
        if (m_prefault.joinable())
            m_prefault.join();
        secureWipe(m_data, m_bytes);
        unmapPages(m_base, m_mapped);
        g_derivations.fetch_sub(1);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    std::uint32_t* block(std::size_t i)
    {
        return m_data + i * kBlockWords;
    }

private:
    void prefault()
    {
#ifdef MADV_POPULATE_WRITE
        // From the far end backwards: where faulting is slower than mixing,
        // the loop faults the front itself and the two meet in the middle,
        // instead of the loop waiting on each block the helper is busy with.
        auto* data = reinterpret_cast<char*>(m_data);
        const std::size_t blocks = (m_bytes + kHugePage - 1) / kHugePage;
        for (std::size_t b = blocks; b-- > 0 && !m_stop.load(std::memory_order_relaxed);) {
            const std::size_t at = b * kHugePage;
            if (madvise(data + at, std::min(kHugePage, m_bytes - at), MADV_POPULATE_WRITE) != 0)
                return;  // an older kernel, or no memory left: leave the rest to the loop
        }
#endif
    }

    void* m_base = nullptr;
    std::uint32_t* m_data = nullptr;
    std::size_t m_bytes, m_mapped;
    std::thread m_prefault;
    std::atomic<bool> m_stop{false};
};

inline std::uint32_t rotl(std::uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// Salsa20/8 core on natural word order, in place.
void salsa8Portable(std::uint32_t b[16])
{
    std::uint32_t x[16];
    std::memcpy(x, b, sizeof x);
    for (int i = 0; i < 8; i += 2) {
        // clang-format off
        x[4] ^= rotl(x[0] + x[12], 7);  x[8] ^= rotl(x[4] + x[0], 9);
        x[12] ^= rotl(x[8] + x[4], 13); x[0] ^= rotl(x[12] + x[8], 18);
        x[9] ^= rotl(x[5] + x[1], 7);   x[13] ^= rotl(x[9] + x[5], 9);
        x[1] ^= rotl(x[13] + x[9], 13); x[5] ^= rotl(x[1] + x[13], 18);
        x[14] ^= rotl(x[10] + x[6], 7); x[2] ^= rotl(x[14] + x[10], 9);
        x[6] ^= rotl(x[2] + x[14], 13); x[10] ^= rotl(x[6] + x[2], 18);
        x[3] ^= rotl(x[15] + x[11], 7); x[7] ^= rotl(x[3] + x[15], 9);
        x[11] ^= rotl(x[7] + x[3], 13); x[15] ^= rotl(x[11] + x[7], 18);
        x[1] ^= rotl(x[0] + x[3], 7);   x[2] ^= rotl(x[1] + x[0], 9);
        x[3] ^= rotl(x[2] + x[1], 13);  x[0] ^= rotl(x[3] + x[2], 18);
        x[6] ^= rotl(x[5] + x[4], 7);   x[7] ^= rotl(x[6] + x[5], 9);
        x[4] ^= rotl(x[7] + x[6], 13);  x[5] ^= rotl(x[4] + x[7], 18);
        x[11] ^= rotl(x[10] + x[9], 7); x[8] ^= rotl(x[11] + x[10], 9);
        x[9] ^= rotl(x[8] + x[11], 13); x[10] ^= rotl(x[9] + x[8], 18);
        x[12] ^= rotl(x[15] + x[14], 7); x[13] ^= rotl(x[12] + x[15], 9);
        x[14] ^= rotl(x[13] + x[12], 13); x[15] ^= rotl(x[14] + x[13], 18);
        // clang-format on
    }
    for (int i = 0; i < 16; ++i)
        b[i] += x[i];
}

// out = BlockMix(in XOR extra); extra may be null. in and out must differ.
void blockMixPortable(const std::uint32_t* in, const std::uint32_t* extra, std::uint32_t* out)
{
    std::uint32_t t[16];
    for (int w = 0; w < 16; ++w)
        t[w] = in[240 + w] ^ (extra ? extra[240 + w] : 0);
    for (int i = 0; i < 16; ++i) {
        for (int w = 0; w < 16; ++w)
            t[w] ^= in[16 * i + w] ^ (extra ? extra[16 * i + w] : 0);
        salsa8Portable(t);
        std::uint32_t* dst = out + 16 * ((i & 1) ? 8 + i / 2 : i / 2);
        std::memcpy(dst, t, sizeof t);
    }
}

void romixPortable(std::uint32_t* x, Table& v, std::size_t n)
{
    std::memcpy(v.block(0), x, kBlockBytes);
    for (std::size_t i = 0; i + 1 < n; ++i)
        blockMixPortable(v.block(i), nullptr, v.block(i + 1));
    std::uint32_t y[kBlockWords];
    blockMixPortable(v.block(n - 1), nullptr, x);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = x[240] & (n - 1);
        blockMixPortable(x, v.block(j), y);
        std::memcpy(x, y, kBlockBytes);
    }
    secureWipe(y, sizeof y);
}

#ifdef FERRO_X86

// The vector kernel is included once per instruction set: SSE2, AVX2 (VEX
// encoding: three-operand forms save register copies) and AVX-512VL (a
// rotate instruction shortens the Salsa20 dependency chain by a quarter).
#define FERRO_KERNEL_NS sse2
#define FERRO_KERNEL_TARGET
#define FERRO_ROTL(v, n) _mm_or_si128(_mm_slli_epi32((v), (n)), _mm_srli_epi32((v), 32 - (n)))
#include "age/ScryptKernel.inc"
#undef FERRO_KERNEL_NS
#undef FERRO_KERNEL_TARGET

#define FERRO_KERNEL_NS avx2
#define FERRO_KERNEL_TARGET __attribute__((target("avx2")))
#include "age/ScryptKernel.inc"
#undef FERRO_KERNEL_NS
#undef FERRO_KERNEL_TARGET
#undef FERRO_ROTL

#define FERRO_KERNEL_NS avx512
#define FERRO_KERNEL_TARGET __attribute__((target("avx2,avx512f,avx512vl")))
#define FERRO_ROTL(v, n) _mm_rol_epi32((v), (n))
#include "age/ScryptKernel.inc"
#undef FERRO_KERNEL_NS
#undef FERRO_KERNEL_TARGET
#undef FERRO_ROTL

#endif  // FERRO_X86

}  // namespace

std::array<std::uint8_t, 32> scrypt(ByteView password, ByteView salt, int logN)
{
    return scrypt(password, salt, logN, activeSimdLevel());
}

std::array<std::uint8_t, 32> scrypt(ByteView password, ByteView salt, int logN, SimdLevel level)
{
    if (logN < kScryptMinLogN || logN > kScryptMaxLogN)
        throw ArgumentError("logN", logN);
    const std::size_t n = std::size_t{1} << logN;

    alignas(64) std::uint8_t b[kBlockBytes];
    pbkdf2Sha256(password, salt, b);
    alignas(64) std::uint32_t x[kBlockWords];
    alignas(64) std::uint32_t natural[16];
    const bool diagonal = level != SimdLevel::portable;
    for (std::size_t s = 0; s < 16; ++s) {
        for (int w = 0; w < 16; ++w) {
            const std::uint8_t* p = b + 64 * s + 4 * w;
            natural[w] =
                std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        }
        for (int w = 0; w < 16; ++w)
            x[16 * s + w] = diagonal ? natural[kDiagonalOrder[w]] : natural[w];
    }

    {
        Table v(n * kBlockBytes);
#ifdef FERRO_X86
        if (level >= SimdLevel::avx512)
            avx512::romix(x, v, n);
        else if (level == SimdLevel::avx2)
            avx2::romix(x, v, n);
        else if (level == SimdLevel::sse2)
            sse2::romix(x, v, n);
        else
            romixPortable(x, v, n);
#else
        romixPortable(x, v, n);
#endif
    }

    for (std::size_t s = 0; s < 16; ++s) {
        for (int w = 0; w < 16; ++w) {
            if (diagonal)
                natural[kDiagonalOrder[w]] = x[16 * s + w];
            else
                natural[w] = x[16 * s + w];
        }
        for (int w = 0; w < 16; ++w) {
            std::uint8_t* p = b + 64 * s + 4 * w;
            p[0] = std::uint8_t(natural[w]);
            p[1] = std::uint8_t(natural[w] >> 8);
            p[2] = std::uint8_t(natural[w] >> 16);
            p[3] = std::uint8_t(natural[w] >> 24);
        }
    }
    std::array<std::uint8_t, 32> out{};
    pbkdf2Sha256(password, b, out);
    secureWipe(b, sizeof b);
    secureWipe(x, sizeof x);
    secureWipe(natural, sizeof natural);
    return out;
}

std::array<std::uint8_t, 32> deriveWrapKey(std::string_view password, ByteView salt16, int logN)
{
    Bytes salt(kScryptLabel, kScryptLabel + sizeof kScryptLabel - 1);
    salt.insert(salt.end(), salt16.begin(), salt16.end());
    const auto* p = reinterpret_cast<const std::uint8_t*>(password.data());
    return scrypt(ByteView(p, password.size()), salt, logN);
}

}  // namespace ferro::age
