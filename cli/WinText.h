// UTF-8 <-> UTF-16 for the Windows side of the ferrolock command: the
// program works in UTF-8, Windows names files and console text in UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ferro::cli::win {

// Invalid sequences become U+FFFD, as Windows converts them itself.
inline std::wstring toWide(std::string_view text)
{
    std::wstring wide;
    if (text.empty())
        return wide;
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// An unpaired surrogate (possible in an NTFS name) becomes U+FFFD.
inline std::string toUtf8(std::wstring_view wide)
{
    std::string text;
    if (wide.empty())
        return text;
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

}  // namespace ferro::cli::win
