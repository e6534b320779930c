// The codec calls the ZIP code makes for each compression type: one place
// that maps CompressionType to the codec library, with the levels, limits
// and buffer sizes the ZIP reader and writer use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codecs/ByteSink.h"
#include "zip/Archive.h"

namespace ferro::zip::detail {

std::uint32_t crc32Of(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

// Compresses in-memory content at level 1 (the only level the writer uses).
// none returns a copy.
Bytes compressEntry(CompressionType type, std::span<const std::uint8_t> data);

// The same, appended to out (which may already hold other bytes).
void compressEntryInto(CompressionType type, std::span<const std::uint8_t> data, Bytes& out);

// Decodes stored data of a known method into a sink as it is decoded (none
// writes the stored bytes); maxOutputSize is the declared uncompressed size
// when known. entryName goes into the bzip2 message.
void decodeEntryInto(CompressionType type, std::span<const std::uint8_t> data,
                     std::optional<std::uint64_t> maxOutputSize, const std::string& entryName, codecs::ByteSink& sink);

// The capacity a memory sink for the decoded content starts with.
std::size_t decodedCapacityHint(CompressionType type, std::size_t storedSize,
                                std::optional<std::uint64_t> maxOutputSize);

}  // namespace ferro::zip::detail
