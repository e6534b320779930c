// The native plug-ins linked into the host, registered in this order.
#include "HostMain.h"

#include "ferro/plugins/SecureStoragePlugin.h"
#include "ferro/plugins/UrlOpenerPlugin.h"

namespace ferro::host {

std::vector<PluginEntry> hostPlugins()
{
    return {
        {kSecureStoragePluginName, &ferro_secure_storage_register},
        {kUrlOpenerPluginName, &ferro_url_opener_register},
    };
}

}  // namespace ferro::host
