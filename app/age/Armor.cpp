// age ASCII armor: a begin line, padded standard base64 body lines, an end
// line. Line lengths are not checked; CRLF and LF line ends may be mixed.
#include "age/Armor.h"

#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <string>
#include <vector>

namespace ferro::age {

namespace {

bool isLeadingBlank(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// White space as a Latin-1 text trim sees it.
bool isTrimmed(std::uint8_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0; }

int base64Value(std::uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

[[noreturn]] void raise(std::string_view message)
{
    throw UserFacingError(tr(message));
}

// Padded base64 as the platform decoder takes it: both alphabets, a length
// that is a multiple of 4, "=" only as the last one or two characters.
Bytes decodePadded(const std::string& text)
{
    if (text.size() % 4 != 0)
        raise("The file is damaged.");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = base64Value(static_cast<std::uint8_t>(text[i]));
        if (v < 0)
            raise("The file is damaged.");
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

}  // namespace

bool isArmored(ByteView fileBytes)
{
    std::size_t at = 0;
    while (at < fileBytes.size() && isLeadingBlank(fileBytes[at]))
        ++at;
    if (fileBytes.size() - at < kArmorBegin.size())
        return false;
    return std::string_view(reinterpret_cast<const char*>(fileBytes.data() + at), kArmorBegin.size()) == kArmorBegin;
}

Bytes dearmor(ByteView fileBytes)
{
    if (!isArmored(fileBytes))
        return Bytes(fileBytes.begin(), fileBytes.end());

    std::size_t begin = 0, end = fileBytes.size();
    while (begin < end && isTrimmed(fileBytes[begin]))
        ++begin;
    while (end > begin && isTrimmed(fileBytes[end - 1]))
        --end;
    const std::string_view text(reinterpret_cast<const char*>(fileBytes.data() + begin), end - begin);

    std::vector<std::string_view> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        at = lf + 1;
    }
    if (lines.size() < 3 || lines.back() != kArmorEnd)
        raise("The file is cut short.");

    std::string body;
    body.reserve(text.size());
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        body.append(lines[i]);
    return decodePadded(body);
}

}  // namespace ferro::age
