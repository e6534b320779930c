// The read loops behind readLimited and the password lines, shared by the
// systems' file helpers; each system brings its own open, size query and read
// call.
#pragma once

#include "CliIo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ferro::cli {

// Reads up to length bytes into `into`, 0 at the end of the input; throws
// CliError on a read error.
using ReadSome = std::function<std::size_t(std::uint8_t* into, std::size_t length)>;

// A regular file (size known when it was opened) is read to that size; a
// pipe or a device (no size) is read until one byte past the limit.
Bytes readWithin(std::optional<std::uint64_t> knownSize, std::uint64_t limit, const std::string& tooLarge,
                 const std::string& path, const ReadSome& readSome);

// Reads one byte into c: false at the end of the input; throws CliError on a
// read error.
using ReadByte = std::function<bool(char& c)>;

// Reads a password up to the first line feed (or the end) a byte at a time,
// so that a descriptor shared with other data is left where the line ended;
// the line feed and a carriage return before it are dropped. The buffer has
// its full size from the start, as growing it would leave copies of the
// password's beginning in freed memory, and is wiped on every error.
std::string readPasswordLine(const std::string& what, const ReadByte& readByte);

}  // namespace ferro::cli
