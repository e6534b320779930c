// The host's main window: engine start, plug-in registration, embedding of
// the view, and showing the window once the first frame is drawn.
#include "HostWindow.h"

namespace ferro::host {

HostWindow::HostWindow(Platform& platform, engine::Embedding& embedding, engine::EngineProject project,
                       std::vector<PluginEntry> plugins)
    : Win32Window(platform, embedding),
      m_embedding(embedding),
      m_project(std::move(project)),
      m_plugins(std::move(plugins))
{
}

// The base destructor cannot reach our onDestroyed any more: release the
// controller (and the engine) here.
HostWindow::~HostWindow()
{
    m_controller.reset();
}

bool HostWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;

    const Rect frame = platform().clientRect(handle());
    m_controller = m_embedding.createViewController(frame.width(), frame.height(), m_embedding.createEngine(m_project));
    if (!m_controller) {
        platform().writeStandardError("Failed to create view controller.\n");
        return false;
    }
    if (!m_controller->engine() || !m_controller->viewWindow())
        return false;

    for (const PluginEntry& plugin : m_plugins)
        plugin.registerWith(m_controller->registrar(plugin.name));

    embedView(m_controller->viewWindow());

    // Shown only with the first drawn frame, so the window never appears empty.
    m_controller->setNextFrameCallback([this] {
        show();
        platform().log("window shown after first frame");
    });
    // A frame must be pending even if the engine drew its first one already.
    m_controller->forceRedraw();
    return true;
}

void HostWindow::onDestroyed()
{
    m_controller.reset();
    Win32Window::onDestroyed();
}

std::intptr_t HostWindow::handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam)
{
    if (m_controller) {
        if (const auto result = m_controller->handleTopLevelWindowMessage(window, message, wparam, lparam))
            return *result;
    }
    if (message == message::kFontChange && m_controller && m_controller->engine())
        m_controller->engine()->reloadSystemFonts();
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

}  // namespace ferro::host
