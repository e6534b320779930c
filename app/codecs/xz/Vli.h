// The .xz variable-length integer: up to 9 bytes, 7 bits each, least
// significant first, the high bit set on every byte but the last. A last byte of
// zero after the first is a non-minimal encoding and invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ferro::codecs::xz {

inline constexpr std::size_t kVliMaxBytes = 9;

// Decodes from [p, end); on success advances p. nullopt for an invalid or
// unterminated integer.
inline std::optional<std::uint64_t> decodeVli(const std::uint8_t*& p, const std::uint8_t* end)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kVliMaxBytes; ++i) {
        if (p + i >= end)
            return std::nullopt;
        const std::uint8_t b = p[i];
        value |= std::uint64_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            if (b == 0 && i > 0)
                return std::nullopt;
            p += i + 1;
            return value;
        }
    }
    return std::nullopt;
}

// Writes value to out (at least kVliMaxBytes of room); returns the length.
inline std::size_t encodeVli(std::uint64_t value, std::uint8_t* out)
{
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value) | 0x80;
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

}  // namespace ferro::codecs::xz
