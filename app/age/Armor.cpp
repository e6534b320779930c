// age ASCII armor: a begin line, padded standard base64 body lines, an end
// line. Line lengths are not checked; CRLF and LF line ends may be mixed.
#include "age/Armor.h"

#include "age/Base64.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <string>
#include <vector>

namespace ferro::age {

namespace {

bool isLeadingBlank(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// White space as a Latin-1 text trim sees it.
bool isTrimmed(std::uint8_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0; }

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
    std::uint32_t leftover = 0;
    if (!decodeBase64Chars(std::string_view(text).substr(0, text.size() - padding), true, out, leftover))
        raise("The file is damaged.");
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
