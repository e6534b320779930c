// Command-line arguments as texts that keep their bytes.
//
// On Linux an argument is a byte string; a file name need not be UTF-8 (a name
// written under another locale). Such a name must still open, so it travels
// as text with each byte that is not part of a valid UTF-8 sequence held as
// the lone low surrogate U+DC00 + byte (U+DC80 to U+DCFF), and is turned back
// into exactly those bytes where it is opened. Valid UTF-8 reads as itself.
#pragma once

#include "ferro/engine/Utf8Sequence.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

namespace ferro::engine {

namespace detail {

inline bool isByteEscape(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

}  // namespace detail

// The argument's bytes as text: UTF-8 decoded, any other byte escaped.
inline QString argumentText(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(bytes, i, codePoint);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (codePoint >= 0x10000) {
            text += QChar(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            text += QChar(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            text += QChar(static_cast<char16_t>(codePoint));
        }
        i += length;
    }
    return text;
}

// True when text holds escaped bytes, i.e. came from a name that is not UTF-8.
inline bool hasEscapedBytes(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (detail::isByteEscape(text[i].unicode()) && !(i > 0 && text[i - 1].isHighSurrogate()))
            return true;
    return false;
}

// The bytes argumentText was given: UTF-8 of the text, escaped bytes as
// themselves.
inline QByteArray argumentBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes += QStringView(text).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const bool pairedLow = i > 0 && text[i - 1].isHighSurrogate();
        if (detail::isByteEscape(unit) && !pairedLow) {
            flush(i);
            bytes += static_cast<char>(unit - 0xDC00);
            runStart = i + 1;
        }
    }
    flush(text.size());
    return bytes;
}

}  // namespace ferro::engine
