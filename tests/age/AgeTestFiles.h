// Builds age files for the tests from the library's own pieces, at any work
// factor (ageEncrypt always uses 18, which costs a second per derivation),
// and keeps the file key so a test can open chunks by hand.
#pragma once

#include "age/AgeHeader.h"
#include "age/ChaChaPoly.h"
#include "age/Payload.h"
#include "age/Scrypt.h"

#include <cstring>
#include <string>

namespace ferro::testing::age {

using namespace ferro::age;

struct TestFile {
    Bytes bytes;
    std::array<std::uint8_t, 16> fileKey{};
    std::size_t headerLength = 0;
    std::array<std::uint8_t, 32> key() const  // payload key
    {
        return payloadKey(fileKey, ByteView(bytes).subspan(headerLength, kPayloadNonceBytes));
    }
};

inline TestFile makeAgeFile(ByteView plaintext, const std::string& password, int workFactor)
{
    TestFile f;
    f.fileKey = randomBytes16();
    const auto salt = randomBytes16();
    const auto wrapKey = deriveWrapKey(password, salt, workFactor);
    const Bytes wrapped = chachaPolySeal(wrapKey, Bytes(12, 0), f.fileKey);
    f.bytes = writeAgeHeader(salt, workFactor, wrapped, f.fileKey);
    f.headerLength = f.bytes.size();
    const auto nonce = randomBytes16();
    f.bytes.insert(f.bytes.end(), nonce.begin(), nonce.end());
    const std::size_t start = f.bytes.size();
    f.bytes.resize(start + sealedPayloadBytes(plaintext.size()));
    sealPayload(payloadKey(f.fileKey, nonce), plaintext, f.bytes.data() + start);
    return f;
}

inline Bytes textBytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes patternBytes(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 131 + (i >> 8));
    return b;
}

}  // namespace ferro::testing::age
