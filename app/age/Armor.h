// Reading the ASCII armor of the age v1 format (PEM-like base64 between
// "-----BEGIN AGE ENCRYPTED FILE-----" and "-----END AGE ENCRYPTED FILE-----").
// Files are never written armored.
#pragma once

#include "age/Crypto.h"

#include <memory>
#include <string_view>

namespace ferro::age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// True when, after leading blanks, the input starts with the begin line.
bool isArmored(ByteView fileBytes);

// The decoded bytes of an armored file in a buffer of their own, sized for
// the longest possible result; its pages past the decoded bytes are never
// touched, so the memory used is that of the decoded bytes.
class DecodedArmor {
public:
    ByteView bytes() const { return {m_data.get(), m_size}; }

private:
    friend DecodedArmor decodeArmor(ByteView fileBytes);
    explicit DecodedArmor(std::size_t capacity);

    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
};

// Decodes an armored input (isArmored true) in one pass.
// UserFacingError("The file is cut short.") or ("The file is damaged.").
DecodedArmor decodeArmor(ByteView fileBytes);

// The decoded binary file when armored, otherwise a copy of the input.
// UserFacingError("The file is cut short.") or ("The file is damaged.").
Bytes dearmor(ByteView fileBytes);

// At most the first kMaxHeaderBytes of what dearmor gives: enough to read
// the header, at a cost independent of the file's size. The begin and end
// lines are checked as by dearmor, the body only as far as it is decoded
// (all of it when it is that short), so damage further on is left to
// dearmor.
Bytes dearmorHeader(ByteView fileBytes);

}  // namespace ferro::age
