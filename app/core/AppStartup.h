// The application's start-up, in the order the interface relies on: the
// interface language is settled before the one AppController exists and
// before anything is shown.
#pragma once

#include <QCoroTask>

#include <functional>

class QWidget;

namespace ferro::engine {
class AppHost;
}

namespace ferro::core {

class AppController;

// Builds the interface's root widget around the controller.
using RootBuilder = std::function<QWidget*(AppController& controller, engine::AppHost& host)>;

// 1. the Qt binding the engine made (its application object) is in place;
// 2. initLocalization: stored or system language, its table loaded;
// 3. the one AppController, with its initial values;
// 4. the root widget from buildRoot, handed to the host.
// The controller lives for the rest of the process; it is returned for tests.
QCoro::Task<AppController*> startApplication(engine::AppHost& host, RootBuilder buildRoot);

}  // namespace ferro::core
