// The zstd format's definitions that both directions share (RFC 8878): magic
// numbers and limits, the block header, the literals and table-mode codes of a
// compressed block, the sequence count's encoding and the initial repeat
// offsets. The encoder writes with these, the decoder reads with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd {

inline constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
inline constexpr std::uint32_t kSkippableMagicFirst = 0x184D2A50;
inline constexpr std::uint32_t kSkippableMagicLast = 0x184D2A5F;

// A block never regenerates more than this, whatever the window.
inline constexpr std::size_t kMaxBlockBytes = 131072;
// The frame header is at most 14 bytes after the 4-byte magic.
inline constexpr std::size_t kMaxFrameHeaderBytes = 18;

// Block_Header: 3 bytes little-endian, Last_Block in bit 0, Block_Type in
// bits 1-2, Block_Size above.
inline constexpr std::size_t kBlockHeaderBytes = 3;
enum class BlockType : std::uint8_t { raw = 0, rle = 1, compressed = 2, reserved = 3 };

struct BlockHeader {
    bool last;
    BlockType type;
    std::uint32_t size;
};

inline BlockHeader readBlockHeader(const std::uint8_t* in)
{
    const std::uint32_t v = in[0] | in[1] << 8 | in[2] << 16;
    return {(v & 1) != 0, static_cast<BlockType>(v >> 1 & 3), v >> 3};
}

inline void writeBlockHeader(std::uint8_t* out, bool last, BlockType type, std::size_t size)
{
    const auto v = static_cast<std::uint32_t>((last ? 1u : 0u) | static_cast<std::uint32_t>(type) << 1 | size << 3);
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
}

// Literals_Block_Type, the low two bits of the literals section header.
enum class LiteralsType : std::uint8_t { raw = 0, rle = 1, compressed = 2, treeless = 3 };

// The table mode of each sequence code, two bits each in the modes byte: code
// 0 (literal lengths) in bits 6-7, 1 (offsets) in 4-5, 2 (match lengths) in
// 2-3; bits 0-1 are reserved.
enum class TableMode : std::uint8_t { predefined = 0, rle = 1, fse = 2, repeat = 3 };

inline TableMode readTableMode(std::uint8_t modes, int code)
{
    return static_cast<TableMode>(modes >> (6 - 2 * code) & 3);
}

inline std::uint8_t tableModeBits(TableMode mode, int code)
{
    return static_cast<std::uint8_t>(static_cast<unsigned>(mode) << (6 - 2 * code));
}

// Number_of_Sequences: one byte below 128, two bytes below 0x7F00 (the first
// with its top bit set), else 0xFF and two bytes of count - 0x7F00.
inline constexpr std::size_t kMaxSequenceCountBytes = 3;

// How many bytes the count takes, from its first byte.
inline std::size_t sequenceCountBytes(std::uint8_t first)
{
    return first < 128 ? 1 : first < 255 ? 2 : 3;
}

// The count, from the sequenceCountBytes(in[0]) bytes at in.
inline std::size_t readSequenceCount(const std::uint8_t* in)
{
    if (in[0] < 128)
        return in[0];
    if (in[0] < 255)
        return (std::size_t(in[0] - 128) << 8) + in[1];
    return in[1] + (std::size_t(in[2]) << 8) + 0x7F00;
}

// Writes the count (below 0x7F00 + 0x10000) and returns its size.
inline std::size_t writeSequenceCount(std::uint8_t* out, std::size_t count)
{
    if (count < 128) {
        out[0] = static_cast<std::uint8_t>(count);
        return 1;
    }
    if (count < 0x7F00) {
        out[0] = static_cast<std::uint8_t>((count >> 8) + 0x80);
        out[1] = static_cast<std::uint8_t>(count);
        return 2;
    }
    out[0] = 0xFF;
    out[1] = static_cast<std::uint8_t>(count - 0x7F00);
    out[2] = static_cast<std::uint8_t>((count - 0x7F00) >> 8);
    return 3;
}

// The three repeat offsets, most recent first, as every frame starts them.
using RepeatOffsets = std::array<std::uint32_t, 3>;
inline constexpr RepeatOffsets kInitialRepeatOffsets{1, 4, 8};

}  // namespace ferro::codecs::zstd
