// A top-level window over the platform layer: class registration, DPI-aware
// creation, the window procedure and the messages every window handles.
#pragma once

#include "ferro/engine/Embedding.h"
#include "platform/Platform.h"

#include <string>

namespace ferro::host {

class Win32Window {
public:
    // dpiSource answers the monitor DPI query (the engine does, for the host).
    Win32Window(Platform& platform, engine::Embedding& dpiSource);
    virtual ~Win32Window();

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Opens the window hidden at origin and size in logical pixels, scaled by
    // the DPI of the monitor nearest to the origin. False when it fails.
    bool openAt(const std::string& title, Point origin, std::int32_t width, std::int32_t height);
    void show();
    // Makes child (the engine's view) the whole client area and focuses it.
    void embedView(WindowHandle child);
    void destroy();

    WindowHandle handle() const { return m_window; }
    WindowHandle childContent() const { return m_child; }
    bool quitOnClose() const { return m_quitOnClose; }
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }

    // Process-wide state.
    static int liveWindowCount();
    static bool classRegistered();
    static const char* className();

protected:
    virtual std::intptr_t handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam);
    virtual bool onCreated();
    virtual void onDestroyed();

    Platform& platform() { return m_platform; }

private:
    static std::intptr_t windowProcedure(Platform& platform, WindowHandle window, std::uint32_t message,
                                         std::uintptr_t wparam, std::intptr_t lparam);
    void unregisterClassIfLast();

    Platform& m_platform;
    engine::Embedding& m_dpiSource;
    WindowHandle m_window = nullptr;
    WindowHandle m_child = nullptr;
    bool m_quitOnClose = false;
};

// Follows the user's light or dark app mode in the title bar; without the
// setting the title bar keeps the system default.
void applySystemTheme(Platform& platform, WindowHandle window);

}  // namespace ferro::host
