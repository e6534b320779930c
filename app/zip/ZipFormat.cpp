// DOS date/time conversion and name decoding for ZIP headers.
#include "zip/ZipFormat.h"

#include <ctime>

#include "zip/ZipReader.h"

namespace ferro::zip {
namespace detail {

namespace {

// IBM code page 437, bytes 0x80..0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Handles code points below 0x10000 only, which is enough for the callers here: they pass single
// bytes or 16-bit table values. For example, 0xE9 becomes C3 A9 and 0x2500 becomes E2 94 80.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

DosDateTime unixToDos(std::int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
#ifdef _WIN32
    const bool converted = localtime_s(&tm, &t) == 0;  // refuses times before 1970
#else
    const bool converted = localtime_r(&t, &tm) != nullptr;
#endif
    if (converted) {
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
    } else {
        // Either year lies just outside the DOS range, so the clamp below fills in every other
        // field.
        year = seconds < 0 ? 1979 : 2108;  // beyond what the platform converts
    }
    // The whole stamp is replaced, not just the year, so times beyond either end stay in order. It
    // also keeps year - 1980 within 0..127, the seven bits the date field has for it.
    if (year < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    }
    DosDateTime dos;
    // Seconds are stored in units of two, so an odd second is rounded down: 13:45:31 gives 26624 +
    // 1440 + 15 = 28079 and reads back as 13:45:30.
    dos.time = static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2);
    // 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639.
    dos.date = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day);
    return dos;
}

// Empty input and plain ASCII count as valid.
bool isValidUtf8(std::span<const std::uint8_t> s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        // C0 and C1 could only start overlong forms, so leaving them out here spares the check
        // after the loop a two-byte case.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // A sequence cut off by the end of the input is invalid; i is below the size here, so the
        // subtraction cannot wrap.
        if (s.size() - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // E2 82 AC, for example, goes from 0x2 through 0x82 to 0x20AC.
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string cp437ToUtf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    // A first estimate only: box-drawing characters take three bytes each, and the string then
    // grows.
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes)
        appendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
    return out;
}

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    // Enough for any input, as no value below 0x100 needs more than two bytes.
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes)
        appendUtf8(out, b);
    return out;
}

}  // namespace detail

// Reads the fields as local time, the counterpart of unixToDos.
std::int64_t dosToUnixTime(std::uint16_t dosDate, std::uint16_t dosTime)
{
    std::tm tm{};
    tm.tm_year = 1980 + (dosDate >> 9) - 1900;
    // A zero month becomes -1, and mktime normalises out-of-range fields: an all-zero date comes
    // out as 30 November 1979.
    tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    tm.tm_mday = dosDate & 0x1F;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 0x3F;
    tm.tm_sec = 2 * (dosTime & 0x1F);
    // Lets mktime work out whether daylight saving applied on that date; a fixed 0 would put
    // summer stamps off by the daylight saving shift.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace ferro::zip
