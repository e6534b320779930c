// The LZ history of the LZMA decoder: one flat buffer holding the bytes since
// the last dictionary reset (or since the last trim), decoded straight into it.
//
// Invariant: the buffer holds m_pos bytes and has room for at least
// m_pos + the last reserve() + kSpareBytes, so a match copy may write up to
// kSpareBytes past its end. The buffer position keeps the low bits of the
// position since the dictionary reset, which the literal and position
// contexts use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferro::codecs::xz {

class History {
public:
    // Room past a match for copies in 16-byte strides.
    static constexpr std::size_t kSpareBytes = 16;

    History() = default;
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // A new dictionary size for what follows; sets the growth cap.
    void setDictionary(std::uint32_t dictionaryBytes);
    std::uint32_t dictionary() const { return m_dictionary; }

    // Dictionary reset: nothing is held any more.
    void reset() { m_pos = 0; }

    // Makes room for n more bytes after pos() (plus the spare bytes).
    void reserve(std::size_t n);

    std::uint8_t* data() { return m_buffer; }
    std::size_t pos() const { return m_pos; }
    void setPos(std::size_t pos) { m_pos = pos; }
    std::size_t capacity() const { return m_capacity; }

    void append(const std::uint8_t* bytes, std::size_t n)
    {
        reserve(n);
        std::memcpy(m_buffer + m_pos, bytes, n);
        m_pos += n;
    }

    // When more than dictionary + dictionary / 4 bytes are held, keeps only the
    // last (pos mod 2^alignBits) + (dictionary rounded up to 2^alignBits)
    // bytes, so pos keeps its low alignBits bits.
    void trim(unsigned alignBits);

private:
    std::uint8_t* m_buffer = nullptr;  // from malloc, so growth can be a realloc
    std::size_t m_capacity = 0;
    std::size_t m_pos = 0;
    std::uint32_t m_dictionary = 0;
    std::size_t m_cap = 0;  // 0: no cap
};

// Copies an LZ match of len bytes from distance bytes back to dst. The
// source may overlap the destination; up to History::kSpareBytes past
// dst + len may be overwritten.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t len)
{
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Each 16-byte block reads only bytes written before it.
        std::size_t i = 0;
        do {
            std::memcpy(dst + i, src + i, 16);
            i += 16;
        } while (i < len);
    } else if (distance == 1) {
        std::memset(dst, *src, len);
    } else if (distance >= 8) {
        std::size_t i = 0;
        do {
            std::memcpy(dst + i, src + i, 8);
            i += 8;
        } while (i < len);
    } else {
        for (std::size_t i = 0; i < len; ++i)
            dst[i] = src[i];
    }
}

}  // namespace ferro::codecs::xz
