// The view controller the engine, plug-in and keyring tests run their
// messages through: a small view over the stand-in application that the
// engine tests build into bin/engine_test_data.
#pragma once

#include "ferro/engine/Embedding.h"

#include <memory>

namespace ferro::engine {

inline std::unique_ptr<ViewController> makeTestAppController()
{
    Embedding& embedding = qtEmbedding();
    return embedding.createViewController(100, 100,
                                          embedding.createEngine(EngineProject::forDataFolder("engine_test_data")));
}

}  // namespace ferro::engine
