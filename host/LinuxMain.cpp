// The host's entry point on Linux, over the Qt stand-in.
#include "HostMain.h"
#include "platform/QtPlatform.h"

int main(int argc, char** argv)
{
    ferro::host::QtPlatform platform(argc, argv);
    return ferro::host::runHost(platform, ferro::engine::qtEmbedding(), ferro::host::hostPlugins());
}
