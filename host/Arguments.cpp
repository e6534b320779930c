// UTF-16 (RFC 2781) to UTF-8 (RFC 3629) for command-line arguments.
#include "Arguments.h"

#include "ferro/engine/Utf8Sequence.h"

namespace ferro::host {

namespace {

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Also true for the escaped-byte range U+DC80 to U+DCFF, so a caller that treats those differently
// has to test isEscapedByte first.
bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A byte that is not part of valid UTF-8, carried as U+DC80 to U+DCFF (see
// ferro/engine/ArgumentText.h).
bool isEscapedByte(char32_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The text argumentText makes of bytes: UTF-8 decoded, other bytes escaped.
std::u16string decodeEscaped(std::string_view bytes)
{
    std::u16string text;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = engine::utf8SequenceAt(bytes, i, codePoint);
        if (length == 0) {
            // The cast to unsigned char keeps bytes from 0x80 up from turning negative where char
            // is signed: 0xFF becomes U+DCFF.
            text += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        // Beyond one UTF-16 unit, so split into a pair: U+1F600 leaves 0xF600, which gives 0xD83D
        // and 0xDE00.
        if (codePoint >= 0x10000) {
            text += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(codePoint);
        }
        i += length;
    }
    return text;
}

// Does not reject surrogates; utf16ToUtf8 handles those before calling. U+20AC, for example, takes
// the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    // The cut may fall inside a surrogate pair; the high half left at the end then makes the whole
    // result empty.
    text = text.substr(0, kMaxArgumentUnits);
    std::string out;
    // Three bytes per unit is the upper bound, as a surrogate pair needs four bytes for its two
    // units.
    out.reserve(text.size() * 3);
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (isHighSurrogate(unit)) {
            // Tested before the escaped bytes, so a low half between U+DC80 and U+DCFF after a
            // high one counts as part of the pair.
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1]))
                return {};
            const char32_t low = text[++i];
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (isEscapedByte(unit)) {
            // U+DCE9 becomes the byte 0xE9 again. U+DCC3 U+DCA9 would give C3 A9, which decodes to
            // U+00E9 instead, so the comparison after the loop rejects it.
            out += static_cast<char>(unit - 0xDC00);
            escaped = true;
        } else if (isLowSurrogate(unit)) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    // Escaped bytes stand for bytes that are not UTF-8; ones that would read
    // as UTF-8 beside their neighbours stand for nothing the system gave.
    if (escaped && decodeEscaped(out) != text)
        return {};
    return out;
}

std::vector<std::string> entryPointArguments(const std::optional<std::vector<std::u16string>>& commandLine)
{
    std::vector<std::string> arguments;
    if (!commandLine || commandLine->empty())
        return arguments;
    // An argument that cannot be converted stays in the list as an empty text, so the later ones
    // keep their positions.
    for (std::size_t i = 1; i < commandLine->size(); ++i)
        arguments.push_back(utf16ToUtf8((*commandLine)[i]));
    return arguments;
}

}  // namespace ferro::host
