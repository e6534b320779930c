// The base64 decoding loop of the header (strict, unpadded, standard
// alphabet); the caller adds its rules on length and canonical form. The
// armor, which can be large, has its own decoder (Armor.cpp).
#pragma once

#include "age/Crypto.h"

#include <cstdint>
#include <string_view>

namespace ferro::age {

// The 6-bit value of a base64 character, or -1 outside the standard alphabet
// (outside both the standard and the URL-safe one with urlSafeToo).
constexpr int base64Value(int c, bool urlSafeToo)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || (urlSafeToo && c == '-'))
        return 62;
    if (c == '/' || (urlSafeToo && c == '_'))
        return 63;
    return -1;
}

// Appends the bytes of base64 characters (without "=") to out. False at a
// character outside the standard alphabet, or outside both the standard and
// the URL-safe one with urlSafeToo. leftover receives the unused low bits of
// the last character, zero in canonical text.
inline bool decodeBase64Chars(std::string_view text, bool urlSafeToo, Bytes& out, std::uint32_t& leftover)
{
    out.reserve(out.size() + text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = base64Value(c, urlSafeToo);
        if (v < 0)
            return false;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    leftover = acc;
    return true;
}

}  // namespace ferro::age
