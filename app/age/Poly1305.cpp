// Poly1305 over 64-bit limbs with 128-bit products: key setup, buffering of
// partial blocks, and the final reduction and tag.
#include "age/Poly1305.h"

#include "age/Crypto.h"
#include "common/Endian.h"

#include <algorithm>
#include <cstring>

namespace ferro::age {

Poly1305::Poly1305(const std::uint8_t key[32])
{
    // Clamp r as RFC 8439 section 2.5 requires; r1 then has its two low
    // bits clear, so 5 * r1 / 4 is exact and folds the 2^130 overflow.
    m_r0 = loadLe64(key) & 0x0ffffffc0fffffffULL;
    m_r1 = loadLe64(key + 8) & 0x0ffffffc0ffffffcULL;
    m_s1 = m_r1 + (m_r1 >> 2);
    m_pad0 = loadLe64(key + 16);
    m_pad1 = loadLe64(key + 24);
}

Poly1305::~Poly1305()
{
    secureWipe(this, sizeof *this);
}

void Poly1305::update(const std::uint8_t* data, std::size_t length)
{
    if (m_buffered) {
        const std::size_t take = std::min(length, 16 - m_buffered);
        std::memcpy(m_buffer + m_buffered, data, take);
        m_buffered += take;
        data += take;
        length -= take;
        if (m_buffered < 16)
            return;
        blocks(m_buffer, 1, 1);
        m_buffered = 0;
    }
    blocks(data, length / 16, 1);
    data += length / 16 * 16;
    length %= 16;
    if (length) {
        std::memcpy(m_buffer, data, length);
        m_buffered = length;
    }
}

void Poly1305::finish(std::uint8_t tag[16])
{
    using u128 = unsigned __int128;
    if (m_buffered) {
        // The last partial block gets its 0x01 byte and no 2^128 bit.
        m_buffer[m_buffered] = 1;
        std::memset(m_buffer + m_buffered + 1, 0, 16 - m_buffered - 1);
        blocks(m_buffer, 1, 0);
        m_buffered = 0;
    }
    std::uint64_t h0 = m_h0, h1 = m_h1, h2 = m_h2;
    // Full reduction: h < 2^130 + small; subtract p = 2^130 - 5 when h >= p,
    // chosen with a mask so the time does not depend on h.
    std::uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    u128 t = u128(h0) + c;
    h0 = std::uint64_t(t);
    t = u128(h1) + std::uint64_t(t >> 64);
    h1 = std::uint64_t(t);
    h2 += std::uint64_t(t >> 64);

    t = u128(h0) + 5;
    const std::uint64_t g0 = std::uint64_t(t);
    t = u128(h1) + std::uint64_t(t >> 64);
    const std::uint64_t g1 = std::uint64_t(t);
    const std::uint64_t g2 = h2 + std::uint64_t(t >> 64);
    const std::uint64_t useG = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130
    h0 = (h0 & ~useG) | (g0 & useG);
    h1 = (h1 & ~useG) | (g1 & useG);

    t = u128(h0) + m_pad0;
    storeLe64(tag, std::uint64_t(t));
    storeLe64(tag + 8, h1 + m_pad1 + std::uint64_t(t >> 64));
}

}  // namespace ferro::age
