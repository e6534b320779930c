// The application's start-up, in the order the interface relies on: the
// interface language is settled before the one AppController exists and
// before anything is shown.
#pragma once

#include <QCoroTask>

#include <QString>

#include <functional>

class QWidget;

namespace ferro::engine {
class AppHost;
}

namespace ferro::core {

class AppController;

// Builds the interface's root widget around the controller.
using RootBuilder = std::function<QWidget*(AppController& controller, engine::AppHost& host)>;

// Shows a transient message (an English source text) in the root's window.
using MessageShower = std::function<void(QWidget* root, const QString& englishText)>;

// 1. the Qt binding the engine made (its application object) is in place;
// 2. initLocalization: stored or system language, its table loaded;
// 3. the one AppController, with its initial values;
// 4. the root widget from buildRoot, handed to the host;
// 5. the files the host was started with, chosen as if picked
//    (openCommandLineFiles); a refusal goes to showMessage.
// The controller lives for the rest of the process; it is returned for tests.
QCoro::Task<AppController*> startApplication(engine::AppHost& host, RootBuilder buildRoot,
                                             MessageShower showMessage = {});

}  // namespace ferro::core
