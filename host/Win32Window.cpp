// The host's top-level window. One window class is shared by every window
// object; it is registered with the first window opened and unregistered when
// a window goes away and no window object remains.
#include "Win32Window.h"

namespace ferro::host {

namespace {

constexpr int kIconResource = 101;
constexpr int kDefaultDpi = 96;

bool g_classRegistered = false;
int g_liveWindows = 0;

}  // namespace

Win32Window::Win32Window(Platform& platform, engine::Embedding& dpiSource)
    : m_platform(platform), m_dpiSource(dpiSource)
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    --g_liveWindows;
    destroy();
}

int Win32Window::liveWindowCount()
{
    return g_liveWindows;
}

bool Win32Window::classRegistered()
{
    return g_classRegistered;
}

const char* Win32Window::className()
{
    return "FERROLOCK_HOST_WINDOW";
}

bool Win32Window::openAt(const std::string& title, Point origin, std::int32_t width, std::int32_t height)
{
    destroy();

    if (!g_classRegistered) {
        WindowClass windowClass;
        windowClass.name = className();
        windowClass.procedure = &Win32Window::windowProcedure;
        windowClass.iconResource = kIconResource;
        g_classRegistered = m_platform.registerWindowClass(windowClass);
    }

    const MonitorHandle monitor = m_platform.monitorNearest(origin);
    const int dpi = m_dpiSource.monitorDpi(monitor);
    const double scale = static_cast<double>(dpi > 0 ? dpi : kDefaultDpi) / kDefaultDpi;
    // Truncated toward zero, as the integer conversion does.
    auto scaled = [scale](std::int32_t value) { return static_cast<std::int32_t>(value * scale); };

    WindowCreation creation;
    creation.className = className();
    creation.title = title;
    creation.origin = {scaled(origin.x), scaled(origin.y)};
    creation.width = scaled(width);
    creation.height = scaled(height);
    creation.creationData = this;
    if (!m_platform.createWindow(creation))
        return false;

    applySystemTheme(m_platform, m_window);
    return onCreated();
}

void Win32Window::show()
{
    if (m_window)
        m_platform.showNormal(m_window);
}

void Win32Window::embedView(WindowHandle child)
{
    m_child = child;
    m_platform.setParent(child, m_window);
    m_platform.moveWindow(child, m_platform.clientRect(m_window), true);
    m_platform.setFocus(child);
}

void Win32Window::destroy()
{
    onDestroyed();
    if (m_window) {
        WindowHandle window = m_window;
        m_window = nullptr;
        m_platform.destroyWindow(window);
    }
    unregisterClassIfLast();
}

void Win32Window::unregisterClassIfLast()
{
    // Refused while the window is still being destroyed; destroy() then tries
    // again once it is gone.
    if (g_liveWindows == 0 && g_classRegistered)
        g_classRegistered = !m_platform.unregisterWindowClass(className());
}

bool Win32Window::onCreated()
{
    return true;
}

void Win32Window::onDestroyed() {}

std::intptr_t Win32Window::windowProcedure(Platform& platform, WindowHandle window, std::uint32_t message,
                                           std::uintptr_t wparam, std::intptr_t lparam)
{
    if (message == message::kNonClientCreate) {
        auto* self = static_cast<Win32Window*>(platform.creationData(lparam));
        platform.setUserData(window, self);
        // Missing on older systems: the non-client area then stays unscaled.
        platform.enableNonClientDpiScaling(window);
        if (self)
            self->m_window = window;
        return platform.defaultProcedure(window, message, wparam, lparam);
    }
    if (auto* self = static_cast<Win32Window*>(platform.userData(window)))
        return self->handleMessage(window, message, wparam, lparam);
    return platform.defaultProcedure(window, message, wparam, lparam);
}

std::intptr_t Win32Window::handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                         std::intptr_t lparam)
{
    switch (message) {
    case message::kDestroy:
        m_window = nullptr;
        m_child = nullptr;
        onDestroyed();
        // The native window is gone; our object must not be reached through it.
        m_platform.setUserData(window, nullptr);
        unregisterClassIfLast();
        if (m_quitOnClose)
            m_platform.postQuitMessage(0);
        return 0;
    case message::kDpiChanged:
        m_platform.setWindowPosition(window, m_platform.suggestedRect(lparam));
        return 0;
    case message::kSize:
        if (m_child)
            m_platform.moveWindow(m_child, m_platform.clientRect(window), true);
        return 0;
    case message::kActivate:
        // Only on activation: losing it must not move the focus. The child's
        // toolkit puts it back on the control inside that had it.
        if (m_child && (wparam & 0xFFFF) != message::kActivateInactive)
            m_platform.setFocus(m_child);
        return 0;
    case message::kColorizationColorChanged:
        applySystemTheme(m_platform, window);
        return 0;
    default:
        return m_platform.defaultProcedure(window, message, wparam, lparam);
    }
}

void applySystemTheme(Platform& platform, WindowHandle window)
{
    const std::optional<std::uint32_t> lightTheme = platform.appsUseLightTheme();
    if (!lightTheme)
        return;
    platform.setImmersiveDarkMode(window, *lightTheme == 0);
}

}  // namespace ferro::host
