// The command line and the standard streams on Windows. The arguments come
// from GetCommandLineW, so names outside the ANSI code page (Japanese, emoji)
// arrive intact; the standard streams bypass the C runtime's text mode, so
// bytes go out unchanged, and UTF-8 meant for a console is shown through
// WriteConsoleW whatever the console's code page.
#include "Console.h"
#include "WinText.h"

#include <shellapi.h>

#include <iostream>
#include <streambuf>

namespace ferro::cli {

namespace {

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A stream buffer over a standard handle, written through on every flush.
// For a console it holds back the start of a UTF-8 sequence that the next
// write completes, so a character is never cut in half.
class StandardHandleBuffer : public std::streambuf {
public:
    explicit StandardHandleBuffer(DWORD which) : m_handle(GetStdHandle(which)), m_console(isConsole(m_handle)) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_pending.push_back(traits_type::to_char_type(c));
        if (m_pending.size() >= kFlushBytes && !flush())
            return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        m_pending.append(data, static_cast<std::size_t>(size));
        if (m_pending.size() >= kFlushBytes && !flush())
            return 0;
        return size;
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    // The length of the text without an unfinished UTF-8 sequence at its end.
    static std::size_t completeUtf8(const std::string& text)
    {
        std::size_t i = text.size();
        std::size_t back = 0;
        while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80)
            --i, ++back;
        if (i == 0)
            return text.size();
        const auto lead = static_cast<unsigned char>(text[i - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return length > back + 1 ? i - 1 : text.size();
    }

    bool flush()
    {
        if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE) {
            m_pending.clear();
            return true;
        }
        bool ok = true;
        if (m_console) {
            const std::size_t ready = completeUtf8(m_pending);
            const std::wstring wide = win::toWide(std::string_view(m_pending).substr(0, ready));
            for (std::size_t done = 0; ok && done < wide.size();) {
                DWORD written = 0;
                const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
                ok = WriteConsoleW(m_handle, wide.data() + done, piece, &written, nullptr) && written > 0;
                done += written;
            }
            m_pending.erase(0, ready);
        } else {
            for (std::size_t done = 0; ok && done < m_pending.size();) {
                DWORD written = 0;
                const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(m_pending.size() - done, 1 << 20));
                ok = WriteFile(m_handle, m_pending.data() + done, piece, &written, nullptr) && written > 0;
                done += written;
            }
            m_pending.clear();
        }
        return ok;
    }

    HANDLE m_handle;
    bool m_console;
    std::string m_pending;
};

}  // namespace

std::vector<std::string> commandLineArguments(int, char**)
{
    // The narrow argv of the C runtime is in the ANSI code page, which
    // cannot hold every file name.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win::toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void setUpStandardStreams()
{
    // Never freed: the streams flush into them while the program ends,
    // after every static object of this file is gone.
    std::cout.rdbuf(new StandardHandleBuffer(STD_OUTPUT_HANDLE));
    std::cerr.rdbuf(new StandardHandleBuffer(STD_ERROR_HANDLE));
}

bool standardOutputIsTerminal()
{
    return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace ferro::cli
