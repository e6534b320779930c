// Rates arbitrary input as UTF-8 and as UTF-16: no crash, a finite score,
// and fewer than eight characters always too short.
#include "core/PasswordTools.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ferro::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const Strength fromUtf8 = rateStrength(utf8);
    // Every UTF-8 sequence, valid or not, stands for at least one character
    // per four bytes.
    if (size >= 4 * kMinPasswordChars && fromUtf8 == Strength::tooShort)
        std::abort();

    std::u16string utf16(size / 2, u'\0');
    for (std::size_t i = 0; i < utf16.size(); ++i)
        utf16[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const double score = strengthScore(utf16);
    if (!std::isfinite(score) || score < 0)
        std::abort();
    const Strength fromUtf16 = rateStrength(utf16);
    if (utf16.size() < static_cast<std::size_t>(kMinPasswordChars) && fromUtf16 != Strength::tooShort)
        std::abort();
    if (utf16.size() >= 2 * static_cast<std::size_t>(kMinPasswordChars) && fromUtf16 == Strength::tooShort)
        std::abort();
    return 0;
}
