// The real Windows services of the host.
#pragma once

#include "platform/Platform.h"

#include <windows.h>

namespace ferro::host {

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(HINSTANCE instance);
    ~Win32Platform() override;

    bool attachParentConsole() override;
    bool debuggerPresent() override;
    bool allocateConsole() override;
    void redirectStandardStreamsToConsole() override;
    bool initializeCom() override;
    void uninitializeCom() override;
    std::optional<std::vector<std::u16string>> commandLineArguments() override;

    bool registerWindowClass(const WindowClass& windowClass) override;
    bool unregisterWindowClass(const std::string& name) override;
    MonitorHandle monitorNearest(Point point) override;
    WindowHandle createWindow(const WindowCreation& creation) override;
    void* creationData(std::intptr_t lparam) override;
    Rect suggestedRect(std::intptr_t lparam) override;
    void setUserData(WindowHandle window, void* data) override;
    void* userData(WindowHandle window) override;
    bool enableNonClientDpiScaling(WindowHandle window) override;
    std::intptr_t defaultProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                   std::intptr_t lparam) override;
    void destroyWindow(WindowHandle window) override;
    Rect clientRect(WindowHandle window) override;
    void setParent(WindowHandle child, WindowHandle parent) override;
    void moveWindow(WindowHandle window, const Rect& rect, bool repaint) override;
    void setWindowPosition(WindowHandle window, const Rect& rect) override;
    void setFocus(WindowHandle window) override;
    void showNormal(WindowHandle window) override;

    std::optional<std::uint32_t> appsUseLightTheme() override;
    void setImmersiveDarkMode(WindowHandle window, bool dark) override;

    void postQuitMessage(int exitCode) override;
    int runMessageLoop() override;

    void writeStandardError(std::string_view text) override;
    void log(std::string_view text) override;

private:
    static LRESULT CALLBACK trampoline(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HINSTANCE m_instance;
    WindowProcedure m_procedure = nullptr;
};

}  // namespace ferro::host
