// Shared pieces of the .xz decoder and writer: the limits, the format's magic
// bytes and IDs, and the error a container check records (the .xz file format,
// version 1.1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/CodecErrors.h"

namespace ferro::codecs::xz {

inline constexpr std::uint8_t kHeaderMagic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
inline constexpr std::uint8_t kFooterMagic[2] = {0x59, 0x5A};  // "YZ"
inline constexpr std::size_t kStreamHeaderBytes = 12;
inline constexpr std::size_t kStreamFooterBytes = 12;

inline constexpr std::uint64_t kFilterDelta = 0x03;
inline constexpr std::uint64_t kFilterX86 = 0x04;
inline constexpr std::uint64_t kFilterLzma2 = 0x21;

// LZMA2 control bytes below 0x80: the end of the data, and an uncompressed
// chunk with or without a dictionary reset, whose header goes on with the
// size - 1 (16-bit big-endian). LZMA chunks have the top bit set.
inline constexpr std::uint8_t kLzma2End = 0x00;
inline constexpr std::uint8_t kLzma2UncompressedReset = 0x01;
inline constexpr std::uint8_t kLzma2Uncompressed = 0x02;
inline constexpr std::size_t kLzma2UncompressedHeaderBytes = 3;

// The writer's LZMA2 properties byte: an 8 MiB dictionary.
inline constexpr std::uint8_t kWriterDictionaryByte = 22;
inline constexpr std::uint8_t kCheckCrc64 = 4;

// Size of the check field for each of the 16 check IDs.
inline constexpr std::size_t checkFieldBytes(unsigned checkId)
{
    if (checkId == 0)
        return 0;
    return std::size_t{4} << ((checkId - 1) / 3);
}

// A fault in the container or the LZMA2 chunk framing, a member of the
// archive exception family; decodeXz reports it as "Invalid XZ archive: " +
// its message (an output-limit failure for a dictionary past the cap).
class ContainerError : public ArchiveFormatException {
public:
    using ArchiveFormatException::ArchiveFormatException;
};

[[noreturn]] inline void containerError(const std::string& text)
{
    throw ContainerError(text);
}

}  // namespace ferro::codecs::xz
