// What a native plug-in receives when the host registers it: its own name and
// the messaging it answers requests on.
#pragma once

#include "ferro/engine/Messenger.h"

#include <QString>

namespace ferro::engine {

class PluginRegistrar {
public:
    virtual ~PluginRegistrar() = default;
    virtual QString pluginName() const = 0;
    virtual Messenger& messenger() = 0;
};

}  // namespace ferro::engine
