// Copies of LZ77 matches and literal runs for the LZ decoders (zstd sequences,
// LZMA). A match copies `length` bytes from `dst - distance` to `dst`; when the
// distance is shorter than the length the source overlaps what is being written
// and the copy repeats the last `distance` bytes, exactly as a byte-by-byte loop
// would. The wide forms move 16 bytes per step and may write up to
// kMatchCopySpareBytes past `dst + length`; the caller owns that room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferro::codecs {

// Room the wide copies may write (and, for literals, read) beyond the end.
inline constexpr std::size_t kMatchCopySpareBytes = 32;

namespace match_detail {

inline void copy8(std::uint8_t* dst, const std::uint8_t* src)
{
    std::memcpy(dst, src, 8);
}

inline void copy16(std::uint8_t* dst, const std::uint8_t* src)
{
    std::memcpy(dst, src, 16);
}

// The smallest multiples of a distance below 16 that are at least 8 and at
// least 16: copying from that far back gives the same bytes as copying from
// `distance` back, because the written bytes repeat with period `distance`.
// (A table, as a division per match costs more than the copy.)
inline constexpr std::uint8_t kPeriodAtLeast8[16] = {0, 8, 8, 9, 8, 10, 12, 14, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr std::uint8_t kPeriodAtLeast16[16] = {0, 16, 16, 18, 16, 20, 18, 21, 16, 18, 20, 22, 24, 26, 28, 30};

}  // namespace match_detail

// Copies n bytes from src to dst (no overlap) 16 bytes per step. May read up to
// kMatchCopySpareBytes past src + n and write as far past dst + n.
inline void copyLiteralsWide(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
    match_detail::copy16(dst, src);
    for (std::size_t i = 16; i < n; i += 32) {
        match_detail::copy16(dst + i, src + i);
        match_detail::copy16(dst + i + 16, src + i + 16);
    }
}

// Match copy that may write up to kMatchCopySpareBytes past dst + length.
// distance >= 1, and [dst - distance, dst) holds valid bytes.
inline void copyMatchWide(std::uint8_t* dst, std::size_t distance, std::size_t length)
{
    using namespace match_detail;
    const std::uint8_t* src = dst - distance;
    std::size_t step = distance;
    if (distance < 16) {
        // The first 16 bytes are written with the pattern itself; after that,
        // copying from a multiple of the distance that is at least 16 back moves
        // whole 16-byte blocks of already written bytes.
        if (distance < 8) {
            std::uint8_t pattern[8];
            if (distance == 1) {
                std::memset(pattern, src[0], 8);
            } else {
                for (std::size_t i = 0; i < 8; ++i)
                    pattern[i] = src[i % distance];
            }
            std::memcpy(dst, pattern, 8);
            copy8(dst + 8, dst + 8 - kPeriodAtLeast8[distance]);
        } else {
            copy8(dst, src);
            copy8(dst + 8, src + 8);
        }
        if (length <= 16)
            return;
        step = kPeriodAtLeast16[distance];
    } else {
        copy16(dst, src);
        if (length <= 16)
            return;
    }
    std::uint8_t* out = dst + 16;
    std::uint8_t* const end = dst + length;
    do {
        copy16(out, out - step);
        copy16(out + 16, out + 16 - step);
        out += 32;
    } while (out < end);
}

// Match copy that writes exactly length bytes.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length)
{
    if (distance >= length) {
        std::memcpy(dst, dst - distance, length);
        return;
    }
    const std::uint8_t* src = dst - distance;
    for (std::size_t i = 0; i < length; ++i)
        dst[i] = src[i];
}

}  // namespace ferro::codecs
