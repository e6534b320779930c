// The host's Windows services: plain Win32, the DWM attribute for the dark
// title bar, the registry's app-mode value and the console.
#include "platform/Win32Platform.h"

#include <dwmapi.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

namespace ferro::host {

namespace {

// The one platform object of the process; the window procedure reaches the
// host's procedure through it.
Win32Platform* g_platform = nullptr;

// Passed by number, so the attribute needs no matching name in the SDK headers.
constexpr DWORD kImmersiveDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// Converts in two calls: the first only measures, the second fills a string of that size. Passing
// the byte count instead of -1 keeps the terminator out of the result, so the two UTF-8 bytes of
// "é" give a wide string of length 1.
std::wstring toWide(const std::string& text)
{
    // MultiByteToWideChar treats a source length of 0 as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

HWND hwnd(WindowHandle window)
{
    return static_cast<HWND>(window);
}

}  // namespace

Win32Platform::Win32Platform(HINSTANCE instance) : m_instance(instance)
{
    g_platform = this;
}

Win32Platform::~Win32Platform()
{
    // A platform constructed later has already replaced the pointer; destroying the earlier one
    // must not cut the later one off from its messages.
    if (g_platform == this)
        g_platform = nullptr;
}

bool Win32Platform::attachParentConsole()
{
    return ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

bool Win32Platform::debuggerPresent()
{
    return ::IsDebuggerPresent() != 0;
}

bool Win32Platform::allocateConsole()
{
    return ::AllocConsole() != 0;
}

// CONOUT$ opens the console the process is attached to, so attachParentConsole or allocateConsole
// has to succeed first.
void Win32Platform::redirectStandardStreamsToConsole()
{
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

bool Win32Platform::initializeCom()
{
    // SUCCEEDED also accepts S_FALSE, the answer when this thread has already initialized COM.
    // That case counts too and needs its own uninitializeCom; a failed call must not be balanced
    // by one.
    return SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void Win32Platform::uninitializeCom()
{
    ::CoUninitialize();
}

std::optional<std::vector<std::u16string>> Win32Platform::commandLineArguments()
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments)
        return std::nullopt;
    std::vector<std::u16string> result;
    // wchar_t is 16 bits wide on Windows, so the cast keeps the UTF-16 units as they are. Each
    // argument is copied, because LocalFree releases the array and its strings together.
    for (int i = 0; i < count; ++i)
        result.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

bool Win32Platform::registerWindowClass(const WindowClass& windowClass)
{
    // Stored before any window exists, since creating one already sends messages through
    // trampoline. There is one slot per platform object, so registering another class redirects
    // the windows of earlier classes as well.
    m_procedure = windowClass.procedure;
    const std::wstring name = toWide(windowClass.name);
    WNDCLASSW description{};
    description.style = CS_HREDRAW | CS_VREDRAW;
    description.lpfnWndProc = &Win32Platform::trampoline;
    description.hInstance = m_instance;
    description.hIcon = ::LoadIconW(m_instance, MAKEINTRESOURCEW(windowClass.iconResource));
    description.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Without a brush the system does not erase the client area, so whatever fills the window has
    // to paint all of it.
    description.hbrBackground = nullptr;
    description.lpszClassName = name.c_str();
    return ::RegisterClassW(&description) != 0;
}

bool Win32Platform::unregisterWindowClass(const std::string& name)
{
    return ::UnregisterClassW(toWide(name).c_str(), m_instance) != 0;
}

MonitorHandle Win32Platform::monitorNearest(Point point)
{
    return ::MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
}

// The window procedure runs inside this call, before the handle is returned, so code handling the
// early messages must use the handle it is passed. A null result means creation failed.
WindowHandle Win32Platform::createWindow(const WindowCreation& creation)
{
    return ::CreateWindowExW(0, toWide(creation.className).c_str(), toWide(creation.title).c_str(), WS_OVERLAPPEDWINDOW,
                             creation.origin.x, creation.origin.y, creation.width, creation.height, nullptr, nullptr,
                             m_instance, creation.creationData);
}

// Valid only while a creation message is being handled; for other messages lparam does not point
// to a CREATESTRUCTW.
void* Win32Platform::creationData(std::intptr_t lparam)
{
    return reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams;
}

Rect Win32Platform::suggestedRect(std::intptr_t lparam)
{
    const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
    // Copied out because the system's RECT is only good while the message is being handled.
    return {suggested->left, suggested->top, suggested->right, suggested->bottom};
}

void Win32Platform::setUserData(WindowHandle window, void* data)
{
    ::SetWindowLongPtrW(hwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

// Null until setUserData has run, which callers must expect for messages that arrive before the
// non-client-create message.
void* Win32Platform::userData(WindowHandle window)
{
    return reinterpret_cast<void*>(::GetWindowLongPtrW(hwnd(window), GWLP_USERDATA));
}

// Has an effect only when called while the window handles its non-client-create message.
bool Win32Platform::enableNonClientDpiScaling(WindowHandle window)
{
    // Looked up by name: older systems do not have it.
    HMODULE user32 = ::GetModuleHandleW(L"User32.dll");
    if (!user32)
        return false;
    using EnableFunction = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableFunction>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (!enable)
        return false;
    return enable(hwnd(window)) != 0;
}

std::intptr_t Win32Platform::defaultProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                              std::intptr_t lparam)
{
    return ::DefWindowProcW(hwnd(window), message, wparam, lparam);
}

// The destroy message reaches the host's procedure before this returns, so the caller's state may
// have changed by then. Windows accepts the call only from the thread that created the window.
void Win32Platform::destroyWindow(WindowHandle window)
{
    ::DestroyWindow(hwnd(window));
}

Rect Win32Platform::clientRect(WindowHandle window)
{
    RECT rect{};
    ::GetClientRect(hwnd(window), &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

void Win32Platform::setParent(WindowHandle child, WindowHandle parent)
{
    ::SetParent(hwnd(child), hwnd(parent));
}

void Win32Platform::moveWindow(WindowHandle window, const Rect& rect, bool repaint)
{
    ::MoveWindow(hwnd(window), rect.left, rect.top, rect.width(), rect.height(), repaint);
}

void Win32Platform::setWindowPosition(WindowHandle window, const Rect& rect)
{
    ::SetWindowPos(hwnd(window), nullptr, rect.left, rect.top, rect.width(), rect.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Platform::setFocus(WindowHandle window)
{
    ::SetFocus(hwnd(window));
}

void Win32Platform::showNormal(WindowHandle window)
{
    ::ShowWindow(hwnd(window), SW_SHOWNORMAL);
}

std::optional<std::uint32_t> Win32Platform::appsUseLightTheme()
{
    DWORD value = 0;
    // In and out: RegGetValueW reads the buffer's capacity here, 4 bytes, and writes back the size
    // stored.
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing key or value ends here, and so does a value that is not a DWORD, because of the
    // type restriction in the flags.
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void Win32Platform::setImmersiveDarkMode(WindowHandle window, bool dark)
{
    // The attribute is read as a four-byte BOOL, so a one-byte C++ bool cannot be passed in its
    // place.
    const BOOL enable = dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(hwnd(window), kImmersiveDarkModeAttribute, &enable, sizeof(enable));
}

// Only marks the thread's queue; runMessageLoop returns once it retrieves the quit message, after
// other posted messages. It must be called on the thread running the loop.
void Win32Platform::postQuitMessage(int exitCode)
{
    ::PostQuitMessage(exitCode);
}

int Win32Platform::runMessageLoop()
{
    MSG message;
    // GetMessageW returns 0 for the quit message but -1 on an error, which a plain nonzero test
    // would take for a message.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The quit message carries the code given to postQuitMessage in wParam.
    return static_cast<int>(message.wParam);
}

void Win32Platform::writeStandardOutput(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Win32Platform::writeStandardError(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The text is copied into a string to add the line break, which OutputDebugStringW does not
// supply.
void Win32Platform::log(std::string_view text)
{
    ::OutputDebugStringW(toWide(std::string(text) + "\n").c_str());
}

// Registered as the native procedure of each class, it adds the platform object the host's
// procedure expects. With no platform alive or no procedure stored, messages still get the
// system's default handling.
LRESULT CALLBACK Win32Platform::trampoline(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (g_platform && g_platform->m_procedure)
        return g_platform->m_procedure(*g_platform, window, message, wparam, lparam);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ferro::host
