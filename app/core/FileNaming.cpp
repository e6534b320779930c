// Output naming of lock and unlock. Names are UTF-8.
#include "core/FileNaming.h"

#include <cstdint>

namespace ferro::core {

namespace {

// Unicode White_Space code points.
bool isUnicodeSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[at]; *length receives its byte count.
// Invalid sequences count as one byte that is not white space.
char32_t decodeAt(std::string_view s, std::size_t at, std::size_t* length)
{
    const auto b = static_cast<std::uint8_t>(s[at]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || at + n > s.size()) {
        *length = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto cont = static_cast<std::uint8_t>(s[at + i]);
        if ((cont >> 6) != 0x2) {
            *length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    *length = n;
    return c;
}

std::string_view trimUnicodeSpace(std::string_view s)
{
    // Leading: walk forward code point by code point.
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t n = 0;
        if (!isUnicodeSpace(decodeAt(s, begin, &n)))
            break;
        begin += n;
    }
    // Trailing: find the start of the last code point (skip continuation bytes).
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) >> 6) == 0x2)
            --start;
        std::size_t n = 0;
        if (!isUnicodeSpace(decodeAt(s, start, &n)) || start + n != end)
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool isForbiddenInName(char c)
{
    const auto b = static_cast<std::uint8_t>(c);
    return b < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|';
}

}  // namespace

std::string lockedFileName(const std::vector<ChosenFile>& files, std::string_view outputName)
{
    if (files.size() == 1)
        return files.front().name + ".age";
    std::string name(trimUnicodeSpace(outputName));
    for (char& c : name) {
        if (isForbiddenInName(c))
            c = '_';
    }
    if (name.empty())
        name = "locked-files";
    return name + ".zip.age";
}

std::string unlockedFileName(std::string_view lockedName)
{
    const std::string name = lockedName.empty() ? std::string("file") : std::string(lockedName);
    // Only the ASCII letters of ".age" can lower-case to it, so comparing the
    // last four bytes case-insensitively is the Unicode rule; more than four
    // characters means more than four bytes for the same reason.
    if (name.size() > 4) {
        const std::string_view tail = std::string_view(name).substr(name.size() - 4);
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (tail[0] == '.' && lower(tail[1]) == 'a' && lower(tail[2]) == 'g' && lower(tail[3]) == 'e')
            return name.substr(0, name.size() - 4);
    }
    return name + ".unlocked";
}

}  // namespace ferro::core
