// The host's main window: starts the engine's view controller on the project,
// registers the native plug-ins, embeds the view, and shows itself once the
// application's first frame is drawn.
#pragma once

#include "Win32Window.h"

#include <memory>
#include <vector>

namespace ferro::host {

struct PluginEntry {
    std::string name;
    engine::PluginRegisterFunction registerWith = nullptr;
};

class HostWindow : public Win32Window {
public:
    HostWindow(Platform& platform, engine::Embedding& embedding, engine::EngineProject project,
               std::vector<PluginEntry> plugins);
    ~HostWindow() override;

protected:
    std::intptr_t handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    engine::Embedding& m_embedding;
    engine::EngineProject m_project;
    std::vector<PluginEntry> m_plugins;
    // Owns the engine; destroyed before the native window goes away.
    std::unique_ptr<engine::ViewController> m_controller;
};

}  // namespace ferro::host
