// The host's start-up and run loop, shared by every platform.
#include "HostMain.h"

#include "Arguments.h"

#include <memory>

namespace ferro::host {

namespace {

// Started from a console, the output goes there; under a debugger without one,
// the process gets its own; otherwise it has none.
void attachConsole(Platform& platform, engine::Embedding& embedding)
{
    const bool attached = platform.attachParentConsole();
    if (!attached && !platform.debuggerPresent())
        return;
    if (!attached && !platform.allocateConsole())
        return;
    platform.redirectStandardStreamsToConsole();
    embedding.rebindOutputStreams();
}

}  // namespace

int runHost(Platform& platform, engine::Embedding& embedding, const std::vector<PluginEntry>& plugins)
{
    attachConsole(platform, embedding);
    // The engine and the plug-ins may use COM on this thread.
    const bool comReady = platform.initializeCom();

    engine::EngineProject project = engine::EngineProject::forDataFolder("data");
    project.entryPointArguments = entryPointArguments(platform.commandLineArguments());

    auto window = std::make_unique<HostWindow>(platform, embedding, std::move(project), plugins);
    if (!window->openAt(kWindowTitle, kWindowOrigin, kWindowWidth, kWindowHeight)) {
        window.reset();
        if (comReady)
            platform.uninitializeCom();
        return 1;
    }
    window->setQuitOnClose(true);

    platform.runMessageLoop();

    if (comReady)
        platform.uninitializeCom();
    window.reset();
    return 0;
}

}  // namespace ferro::host
