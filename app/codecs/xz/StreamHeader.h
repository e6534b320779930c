// The .xz stream header and footer: magic bytes, stream flags (the check ID),
// CRC-32 and the footer's backward size, read and written.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/xz/Input.h"

#include <cstdint>

namespace ferro::codecs::xz {

// Reads the 12-byte stream header; returns the second flags byte, whose low
// four bits are the check ID.
std::uint8_t readStreamHeader(Input& input);

// Reads the 12-byte footer and compares it with the index just read and the
// header's flags.
void readStreamFooter(Input& input, std::uint64_t indexBytes, std::uint8_t headerFlags);

void writeStreamHeader(ByteSink& sink, std::uint8_t checkId);
void writeStreamFooter(ByteSink& sink, std::uint64_t indexBytes, std::uint8_t checkId);

}  // namespace ferro::codecs::xz
