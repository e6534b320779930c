// The operating-system services the host uses, behind one small interface:
// window classes and messages, monitors, the theme value and the dark title
// bar, console, COM, the command-line splitter and the message loop.
//
// Win32Platform makes the real Win32 calls; QtPlatform is the Linux stand-in
// over Qt; the host's tests use a fake. Messages carry the Win32 message
// numbers everywhere, so the host's logic is the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::host {

using WindowHandle = void*;
using MonitorHandle = void*;

// Win32 message numbers the host handles or sends.
namespace message {
inline constexpr std::uint32_t kDestroy = 0x0002;                   // WM_DESTROY
inline constexpr std::uint32_t kSize = 0x0005;                      // WM_SIZE
inline constexpr std::uint32_t kActivate = 0x0006;                  // WM_ACTIVATE
inline constexpr std::uintptr_t kActivateInactive = 0;              // WA_INACTIVE, low word of wparam
inline constexpr std::uint32_t kClose = 0x0010;                     // WM_CLOSE
inline constexpr std::uint32_t kFontChange = 0x001D;                // WM_FONTCHANGE
inline constexpr std::uint32_t kNonClientCreate = 0x0081;           // WM_NCCREATE
inline constexpr std::uint32_t kDpiChanged = 0x02E0;                // WM_DPICHANGED
inline constexpr std::uint32_t kColorizationColorChanged = 0x0320;  // WM_DWMCOLORIZATIONCOLORCHANGED
}  // namespace message

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Same layout as the Win32 RECT.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

class Platform;
using WindowProcedure = std::intptr_t (*)(Platform& platform, WindowHandle window, std::uint32_t message,
                                          std::uintptr_t wparam, std::intptr_t lparam);

struct WindowClass {
    std::string name;
    WindowProcedure procedure = nullptr;
    int iconResource = 0;  // the executable's icon resource
    // Always: redraw on horizontal and vertical size changes, arrow cursor, no
    // background brush.
};

struct WindowCreation {
    std::string className;
    std::string title;  // UTF-8
    Point origin;       // physical pixels
    std::int32_t width = 0;
    std::int32_t height = 0;
    void* creationData = nullptr;  // handed back with the non-client-create message
};

class Platform {
public:
    virtual ~Platform() = default;

    // Console and COM.
    virtual bool attachParentConsole() = 0;
    virtual bool debuggerPresent() = 0;
    virtual bool allocateConsole() = 0;
    // Standard output and error onto the console, with the C++ streams in sync.
    virtual void redirectStandardStreamsToConsole() = 0;
    virtual bool initializeCom() = 0;
    virtual void uninitializeCom() = 0;

    // The process's command line split into arguments, the program path
    // first; nothing when splitting fails.
    virtual std::optional<std::vector<std::u16string>> commandLineArguments() = 0;

    // Window classes and windows.
    virtual bool registerWindowClass(const WindowClass& windowClass) = 0;
    // False while a window of the class still exists (the system refuses then).
    virtual bool unregisterWindowClass(const std::string& name) = 0;
    virtual MonitorHandle monitorNearest(Point point) = 0;
    // Creates the window hidden, with the overlapped-window style; the window
    // procedure sees the non-client-create message before this returns.
    virtual WindowHandle createWindow(const WindowCreation& creation) = 0;
    // The creation data of a non-client-create message's lparam.
    virtual void* creationData(std::intptr_t lparam) = 0;
    // The suggested rectangle of a DPI-changed message's lparam.
    virtual Rect suggestedRect(std::intptr_t lparam) = 0;
    virtual void setUserData(WindowHandle window, void* data) = 0;
    virtual void* userData(WindowHandle window) = 0;
    // Calls EnableNonClientDpiScaling when the system has it.
    virtual bool enableNonClientDpiScaling(WindowHandle window) = 0;
    virtual std::intptr_t defaultProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                           std::intptr_t lparam) = 0;
    // Sends the destroy message, then the window is gone.
    virtual void destroyWindow(WindowHandle window) = 0;
    virtual Rect clientRect(WindowHandle window) = 0;
    virtual void setParent(WindowHandle child, WindowHandle parent) = 0;
    virtual void moveWindow(WindowHandle window, const Rect& rect, bool repaint) = 0;
    // Moves and resizes without changing Z order or activation.
    virtual void setWindowPosition(WindowHandle window, const Rect& rect) = 0;
    virtual void setFocus(WindowHandle window) = 0;
    virtual void showNormal(WindowHandle window) = 0;

    // Theme: the user's "AppsUseLightTheme" value, and the dark title bar.
    virtual std::optional<std::uint32_t> appsUseLightTheme() = 0;
    virtual void setImmersiveDarkMode(WindowHandle window, bool dark) = 0;

    // Message loop: runs until the quit message, returns its exit code.
    virtual void postQuitMessage(int exitCode) = 0;
    virtual int runMessageLoop() = 0;

    // Standard output for what was asked for (--help, --version); standard
    // error for the user, the host's log for developers.
    virtual void writeStandardOutput(std::string_view text) = 0;
    virtual void writeStandardError(std::string_view text) = 0;
    virtual void log(std::string_view text) = 0;
};

// The declarations of every service above, for the classes that provide all
// of them (Win32Platform, QtPlatform): one list, so the two cannot drift.
#define FERRO_PLATFORM_SERVICES_OVERRIDE                                                                               \
    bool attachParentConsole() override;                                                                               \
    bool debuggerPresent() override;                                                                                   \
    bool allocateConsole() override;                                                                                   \
    void redirectStandardStreamsToConsole() override;                                                                  \
    bool initializeCom() override;                                                                                     \
    void uninitializeCom() override;                                                                                   \
    std::optional<std::vector<std::u16string>> commandLineArguments() override;                                        \
    bool registerWindowClass(const WindowClass& windowClass) override;                                                 \
    bool unregisterWindowClass(const std::string& name) override;                                                      \
    MonitorHandle monitorNearest(Point point) override;                                                                \
    WindowHandle createWindow(const WindowCreation& creation) override;                                                \
    void* creationData(std::intptr_t lparam) override;                                                                 \
    Rect suggestedRect(std::intptr_t lparam) override;                                                                 \
    void setUserData(WindowHandle window, void* data) override;                                                        \
    void* userData(WindowHandle window) override;                                                                      \
    bool enableNonClientDpiScaling(WindowHandle window) override;                                                      \
    std::intptr_t defaultProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,                  \
                                   std::intptr_t lparam) override;                                                     \
    void destroyWindow(WindowHandle window) override;                                                                  \
    Rect clientRect(WindowHandle window) override;                                                                     \
    void setParent(WindowHandle child, WindowHandle parent) override;                                                  \
    void moveWindow(WindowHandle window, const Rect& rect, bool repaint) override;                                     \
    void setWindowPosition(WindowHandle window, const Rect& rect) override;                                            \
    void setFocus(WindowHandle window) override;                                                                       \
    void showNormal(WindowHandle window) override;                                                                     \
    std::optional<std::uint32_t> appsUseLightTheme() override;                                                         \
    void setImmersiveDarkMode(WindowHandle window, bool dark) override;                                                \
    void postQuitMessage(int exitCode) override;                                                                       \
    int runMessageLoop() override;                                                                                     \
    void writeStandardOutput(std::string_view text) override;                                                          \
    void writeStandardError(std::string_view text) override;                                                           \
    void log(std::string_view text) override;

}  // namespace ferro::host
