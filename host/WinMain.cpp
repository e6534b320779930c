// The host's Windows GUI entry point. The command line and show command it is
// given are not used: the arguments are read again from the process.
#include "HostMain.h"
#include "platform/Win32Platform.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int)
{
    ferro::host::Win32Platform platform(instance);
    return ferro::host::runHost(platform, ferro::engine::qtEmbedding(), ferro::host::hostPlugins());
}
