// Password strength rating and the password generator. Qt-free, so the
// command line can share it.
//
// Texts are UTF-16 (as typed into the interface); UTF-8 overloads convert.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ferro::core {

enum class Strength { tooShort, weak, fair, strong, veryStrong };

// English labels, shown as they are (never translated).
const char* label(Strength strength);
// 0 (tooShort) to 4 (veryStrong): the strength bar fills level / 4.
int level(Strength strength);

// Minimum length, in code points, for a password that may lock.
inline constexpr int kMinPasswordChars = 8;

// Lower-case letters without "l", upper-case without "I" and "O", digits 2-9:
// nothing that is easily misread when copied by hand.
inline constexpr std::string_view PASSWORD_ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Passwords that leak lists show most often; all lower case, 8 to 11 characters.
extern const std::array<std::string_view, 30> COMMON_PASSWORDS;

// Roughly the bits of entropy: pool bits per character, with runs of equal or
// neighbouring characters ("aa", "ab", "21") weighing a quarter.
double strengthScore(std::u16string_view password);
Strength rateStrength(std::u16string_view password);
Strength rateStrength(std::string_view utf8Password);

// Fills the span with cryptographically secure random bytes or throws.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;
// The operating system's secure random source (OpenSSL RAND_bytes).
void secureRandomBytes(std::span<std::uint8_t> out);

// Random bytes at or above this are discarded: 228 = 4 x 57 keeps every
// position of PASSWORD_ALPHABET equally likely.
inline constexpr unsigned kRejectionBound = 256 / PASSWORD_ALPHABET.size() * PASSWORD_ALPHABET.size();

// Four groups of five characters joined by "-": xxxxx-xxxxx-xxxxx-xxxxx.
std::string generatePassword(const RandomBytes& random = secureRandomBytes);

}  // namespace ferro::core
