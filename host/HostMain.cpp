// The host's start-up and run loop, shared by every platform.
#include "HostMain.h"

#include "Arguments.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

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

std::optional<std::string> requestedText(const std::vector<std::string>& arguments)
{
    const auto given = [&arguments](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    if (given("--help") || given("-h"))
        return std::string(kUsage);
    if (given("--version"))
        return std::string("ferro_lock ") + kVersion + "\n";
    return std::nullopt;
}

int runHost(Platform& platform, engine::Embedding& embedding, const std::vector<PluginEntry>& plugins)
{
    attachConsole(platform, embedding);
    std::vector<std::string> arguments = entryPointArguments(platform.commandLineArguments());
    if (const std::optional<std::string> text = requestedText(arguments)) {
        platform.writeStandardOutput(*text);
        return 0;
    }

    // The engine and the plug-ins may use COM on this thread.
    const bool comReady = platform.initializeCom();

    engine::EngineProject project = engine::EngineProject::forDataFolder("data");
    project.entryPointArguments = std::move(arguments);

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
