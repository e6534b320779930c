// XXH64: four 64-bit lanes over 32-byte stripes, merged and then finished with
// the remaining 8-, 4- and 1-byte steps and the avalanche.
#include "codecs/Checksums.h"
#include "codecs/WholeBlocks.h"

#include "common/Endian.h"

#include <cstring>

namespace ferro::codecs {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

inline std::uint64_t rotl(std::uint64_t x, int n)
{
    return (x << n) | (x >> (64 - n));
}

// Besides stepping a lane, this is called with acc 0 to scramble a single value in mergeRound and
// in the 8-byte tail steps.
inline std::uint64_t round(std::uint64_t acc, std::uint64_t input)
{
    acc += input * kPrime2;
    acc = rotl(acc, 31);
    return acc * kPrime1;
}

inline std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane)
{
    acc ^= round(0, lane);
    return acc * kPrime1 + kPrime4;
}

}  // namespace

// The seed is also kept by itself, because digest() starts from it rather than from the lanes when
// the input is shorter than one stripe. The sums wrap modulo 2^64.
Xxh64::Xxh64(std::uint64_t seed)
    : m_seed(seed), m_acc{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, m_stripe{}
{
}

void Xxh64::update(ByteView bytes)
{
    m_totalBytes += bytes.size();
    detail::feedWholeBlocks(m_stripe, m_stripeUsed, bytes, [this](const std::uint8_t* p, std::size_t count) {
        // The lanes are worked on in locals and written back once after the last stripe.
        std::uint64_t a0 = m_acc[0], a1 = m_acc[1], a2 = m_acc[2], a3 = m_acc[3];
        for (; count > 0; p += 32, --count) {
            a0 = round(a0, loadLe64(p));
            a1 = round(a1, loadLe64(p + 8));
            a2 = round(a2, loadLe64(p + 16));
            a3 = round(a3, loadLe64(p + 24));
        }
        m_acc = {a0, a1, a2, a3};
    });
}

// Works on copies and changes no member, so more bytes can be added afterwards and digest() called
// again.
std::uint64_t Xxh64::digest() const
{
    std::uint64_t h;
    // True exactly when at least one stripe has gone through the lanes.
    if (m_totalBytes >= 32) {
        h = rotl(m_acc[0], 1) + rotl(m_acc[1], 7) + rotl(m_acc[2], 12) + rotl(m_acc[3], 18);
        for (int i = 0; i < 4; ++i)
            h = mergeRound(h, m_acc[i]);
    } else {
        h = m_seed + kPrime5;
    }
    h += m_totalBytes;
    const std::uint8_t* p = m_stripe.data();
    std::size_t n = m_stripeUsed;
    // The tail is below 32 bytes. After 45 bytes in total, 13 remain: one 8-byte step, one 4-byte
    // step and one single byte.
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ round(0, loadLe64(p)), 27) * kPrime1 + kPrime4;
    // At most 7 bytes are left here, so one 4-byte step is enough.
    if (n >= 4) {
        h = rotl(h ^ (std::uint64_t(loadLe32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
    // The shifts feed high bits into low ones and the multiplications carry them upwards again, so
    // late input bytes also affect the whole result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t Xxh64::hash(ByteView bytes, std::uint64_t seed)
{
    Xxh64 x(seed);
    x.update(bytes);
    return x.digest();
}

}  // namespace ferro::codecs
