// The age v1 header with one scrypt recipient stanza: its writer, its reader
// with every check, the strict unpadded base64 inside it, and the header MAC.
#pragma once

#include "age/Crypto.h"

#include <string>
#include <string_view>

namespace ferro::age {

inline constexpr std::string_view kIntroLine = "age-encryption.org/v1";

// Messages the header reader raises (English source texts for ferro::tr).
inline constexpr std::string_view kMsgNotAgeFile = "This is not a file locked by this app or by age.";
inline constexpr std::string_view kMsgHeaderDamaged = "The file header is damaged.";
inline constexpr std::string_view kMsgNotPasswordFile =
    "This file was locked for a key, not with a password, so it cannot be opened here.";

// The most bytes a header may take, intro to MAC line: room for the most
// stanzas, each with a line of the longest kind and a body, and still a
// small bound. Longer gives kMsgNotAgeFile.
inline constexpr std::size_t kMaxHeaderBytes = 128 * 1024;

struct AgeHeader {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> wrappedFileKey{};
    std::array<std::uint8_t, 32> mac{};
    int workFactor = 0;
    std::size_t headerLength = 0;  // offset of the first payload byte
    Bytes macInput;                // file bytes up to and including the MAC line's "---"
};

// Reads the header of a binary (dearmored) age file; UserFacingError with one
// of the three messages above.
AgeHeader parseAgeHeader(ByteView fileBytes);

std::string encodeBase64NoPad(ByteView bytes);

// Strict canonical unpadded base64; UserFacingError("The file header is damaged.").
Bytes decodeBase64NoPad(std::string_view text);

// HMAC-SHA-256 keyed with HKDF-SHA-256(fileKey, no salt, "header").
std::array<std::uint8_t, 32> headerMac(ByteView fileKey, ByteView macInput);

// The four-line header this system writes (150 bytes for work factor 18).
Bytes writeAgeHeader(ByteView salt16, int workFactor, ByteView wrappedFileKey32, ByteView fileKey16);

}  // namespace ferro::age
