// Reading the ASCII armor of the age v1 format (PEM-like base64 between
// "-----BEGIN AGE ENCRYPTED FILE-----" and "-----END AGE ENCRYPTED FILE-----").
// Files are never written armored.
#pragma once

#include "age/Crypto.h"

#include <string_view>

namespace ferro::age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// True when, after leading blanks, the input starts with the begin line.
bool isArmored(ByteView fileBytes);

// The decoded binary file when armored, otherwise a copy of the input.
// UserFacingError("The file is cut short.") or ("The file is damaged.").
Bytes dearmor(ByteView fileBytes);

}  // namespace ferro::age
