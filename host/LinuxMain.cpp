// The host's entry point on Linux, over the Qt stand-in.
#include "HostMain.h"
#include "platform/QtPlatform.h"

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    // Answered before Qt starts, so they need no display.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (const std::optional<std::string> text = ferro::host::requestedText(arguments)) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    ferro::host::QtPlatform platform(argc, argv);
    return ferro::host::runHost(platform, ferro::engine::qtEmbedding(), ferro::host::hostPlugins());
}
