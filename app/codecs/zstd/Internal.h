// Limits and constants shared by the zstd decoder's layers (RFC 8878).
#pragma once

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
inline constexpr std::size_t kBlockHeaderBytes = 3;

// Room reserved past the bytes in use before each block: the block's output,
// the spare bytes of the wide copies, and slack.
inline std::size_t workspaceBytes(std::size_t blockMax)
{
    return 2 * blockMax + 128;
}

// Output reaches the sink in writes of at most this size.
inline constexpr std::size_t kMaxSinkWriteBytes = 1048576;

}  // namespace ferro::codecs::zstd
