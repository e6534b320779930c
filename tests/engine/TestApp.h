// A stand-in application library for the engine's tests: its entry point
// records what the engine handed it and asks a test plug-in for an answer.
#pragma once

#include "ferro/engine/AppHost.h"

#include <QFuture>
#include <QStringList>
#include <QVariant>

struct TestAppState {
    int runs = 0;
    ferro::engine::AppHost* host = nullptr;
    QStringList arguments;
    // "ping" on "ferro/test", sent from the entry point.
    QFuture<QVariant> ping;
};

using TestAppStateFunction = TestAppState* (*)();
inline constexpr const char* kTestAppStateSymbol = "ferro_test_app_state";
