// Password strength rating and the password generator.
#include "core/PasswordTools.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace ferro::core {

// clang-format off
const std::array<std::string_view, 30> COMMON_PASSWORDS{{
    // the word itself and its best-known variants
    "password", "passw0rd", "password1", "password123",
    // digit runs and repeated digits
    "12345678", "123456789", "1234567890", "87654321", "987654321", "11111111", "00000000",
    // keyboard rows and columns
    "qwertyuiop", "asdfghjkl", "qwerty123", "1q2w3e4r", "1qaz2wsx",
    // a country
    "australia",
    // common words and names, some with digits appended
    "iloveyou", "sunshine", "princess", "football", "baseball", "superman", "starwars",
    "jennifer", "trustno1", "welcome1", "letmein123", "dragon123", "monkey123",
}};
// clang-format on

const char* label(Strength strength)
{
    // Indexed by Strength.
    static constexpr std::array<const char*, 5> kLabels{"Too short", "Weak", "Fair", "Strong", "Very strong"};
    const auto index = static_cast<std::size_t>(strength);
    return index < kLabels.size() ? kLabels[index] : "";
}

int level(Strength strength)
{
    return static_cast<int>(strength);
}

namespace {

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::size_t codePointCount(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        ++count;
    }
    return count;
}

// Lower-casing only decides whether a COMMON_PASSWORDS entry (pure ASCII)
// matches, and the length it is compared with. Only ASCII capitals and two
// other characters lower-case into ASCII: KELVIN SIGN becomes "k", and
// LATIN CAPITAL LETTER I WITH DOT ABOVE becomes "i" plus a combining dot
// (one unit longer). Every other character keeps its length and cannot
// become part of a match, so it may stay as it is.
std::u16string lowerForMatching(std::u16string_view text)
{
    std::u16string lower;
    lower.reserve(text.size());
    for (char16_t c : text) {
        if (c >= u'A' && c <= u'Z')
            lower.push_back(static_cast<char16_t>(c + (u'a' - u'A')));
        else if (c == 0x212A)
            lower.push_back(u'k');
        else if (c == 0x0130)
            lower.append(u"i\u0307");
        else
            lower.push_back(c);
    }
    return lower;
}

bool isCommon(std::u16string_view lower)
{
    static const std::vector<std::u16string> entries = [] {
        std::vector<std::u16string> wide;
        for (std::string_view entry : COMMON_PASSWORDS)
            wide.emplace_back(entry.begin(), entry.end());
        return wide;
    }();
    for (const std::u16string& wide : entries) {
        if (lower == wide)
            return true;
        // An entry with at most two characters around it is still the entry.
        if (wide.size() + 2 >= lower.size() && lower.find(wide) != std::u16string_view::npos)
            return true;
    }
    return false;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07;
        }
        if (len > 1) {
            if (i + len > utf8.size()) {
                cp = 0xFFFD, len = 1;
            } else {
                for (std::size_t k = 1; k < len; ++k) {
                    const auto c = static_cast<unsigned char>(utf8[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        cp = 0xFFFD, len = 1;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
            }
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

double strengthScore(std::u16string_view password)
{
    if (password.empty())
        return 0;
    if (isCommon(lowerForMatching(password)))
        return 10;

    bool lower = false, upper = false, digit = false, other = false;
    for (char16_t c : password) {
        if (c >= u'a' && c <= u'z')
            lower = true;
        else if (c >= u'A' && c <= u'Z')
            upper = true;
        else if (c >= u'0' && c <= u'9')
            digit = true;
        else
            other = true;
    }
    int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    pool = std::max(pool, 10);

    double weight = 1;
    for (std::size_t i = 1; i < password.size(); ++i) {
        const int step = static_cast<int>(password[i]) - static_cast<int>(password[i - 1]);
        weight += (step >= -1 && step <= 1) ? 0.25 : 1.0;
    }
    return weight * std::log2(static_cast<double>(pool));
}

Strength rateStrength(std::u16string_view password)
{
    if (codePointCount(password) < static_cast<std::size_t>(kMinPasswordChars))
        return Strength::tooShort;
    const double score = strengthScore(password);
    if (score < 40)
        return Strength::weak;
    if (score < 60)
        return Strength::fair;
    if (score < 80)
        return Strength::strong;
    return Strength::veryStrong;
}

Strength rateStrength(std::string_view utf8Password)
{
    return rateStrength(utf8ToUtf16(utf8Password));
}

void secureRandomBytes(std::span<std::uint8_t> out)
{
    if (out.empty())
        return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw std::runtime_error("secure random source failed");
}

std::string generatePassword(const RandomBytes& random)
{
    constexpr int kGroups = 4;
    constexpr int kGroupChars = 5;
    constexpr std::size_t kAlphabetSize = PASSWORD_ALPHABET.size();
    static_assert(kAlphabetSize == 57);

    std::string password;
    password.reserve(kGroups * kGroupChars + kGroups - 1);
    // Draw in batches: about 11 % of bytes are rejected, so 32 bytes usually
    // cover all 20 characters in one call.
    std::array<std::uint8_t, 32> pool{};
    std::size_t used = pool.size();
    for (int group = 0; group < kGroups; ++group) {
        if (group > 0)
            password.push_back('-');
        for (int drawn = 0; drawn < kGroupChars;) {
            if (used == pool.size()) {
                random(pool);
                used = 0;
            }
            const unsigned byte = pool[used++];
            if (byte >= kRejectionBound)
                continue;
            password.push_back(PASSWORD_ALPHABET[byte % kAlphabetSize]);
            ++drawn;
        }
    }
    std::fill(pool.begin(), pool.end(), 0);
    return password;
}

}  // namespace ferro::core
