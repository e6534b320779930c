// scrypt (RFC 7914) with r = 8 and p = 1, and the age v1 scrypt recipient's
// wrap-key derivation built on it.
#pragma once

#include "age/Crypto.h"
#include "age/Simd.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro::age {

// A programming error: an argument outside its range, with the parameter's
// name and the rejected value.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(std::string name, long long value)
        : std::invalid_argument(name + " out of range: " + std::to_string(value)),
          m_name(std::move(name)),
          m_value(value)
    {
    }
    const std::string& parameterName() const { return m_name; }
    long long value() const { return m_value; }

private:
    std::string m_name;
    long long m_value;
};

constexpr int kScryptMinLogN = 1;
constexpr int kScryptMaxLogN = 22;

// scrypt with N = 2^logN, r = 8, p = 1, dkLen = 32. logN must be 1..22,
// otherwise ArgumentError("logN") before anything is allocated.
std::array<std::uint8_t, 32> scrypt(ByteView password, ByteView salt, int logN);
std::array<std::uint8_t, 32> scrypt(ByteView password, ByteView salt, int logN, SimdLevel level);

// The age scrypt recipient's wrap key: scrypt over the UTF-8 password, salted
// with the label "age-encryption.org/v1/scrypt" followed by the 16-byte salt.
std::array<std::uint8_t, 32> deriveWrapKey(std::string_view password, ByteView salt16, int logN);

}  // namespace ferro::age
