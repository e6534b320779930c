// The engine's desktop embedding interface: what a native host calls to start
// the engine on the application library and embed its view in a window.
//
// This header is free of Qt on purpose: the host's window code includes it and
// must also compile for Windows with nothing but the system headers. Native
// handles travel as opaque pointers (an HWND on Windows; the view's QWidget* and
// a QScreen* on the Linux stand-in).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferro::engine {

class PluginRegistrar;  // ferro/engine/PluginRegistrar.h (Qt side)

using NativeHandle = void*;
using MonitorHandle = void*;

// What the engine is started with. Paths are UTF-8; a relative data folder is
// resolved by the engine against the folder that holds the executable.
struct EngineProject {
    std::string dataFolder;
    std::string assetsFolder;    // <data>/app_assets
    std::string icuDataPath;     // <data>/icudtl.dat (unused by the Qt engine)
    std::string appLibraryPath;  // <data>/app.so
    std::string entryPoint;      // empty: the library's default entry point
    std::vector<std::string> entryPointArguments;

    // The project for a data folder, with every path derived from it.
    static EngineProject forDataFolder(const std::string& dataFolder);
};

inline constexpr const char* kAssetsFolderName = "app_assets";

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline EngineProject EngineProject::forDataFolder(const std::string& dataFolder)
{
    EngineProject project;
    project.dataFolder = dataFolder;
    project.assetsFolder = dataFolder + kPathSeparator + kAssetsFolderName;
    project.icuDataPath = dataFolder + kPathSeparator + "icudtl.dat";
    project.appLibraryPath = dataFolder + kPathSeparator + "app.so";
    return project;
}

class Engine {
public:
    virtual ~Engine() = default;
    virtual void reloadSystemFonts() = 0;
};

// Owns the engine it was created over; destroying it destroys the engine.
class ViewController {
public:
    virtual ~ViewController() = default;

    virtual Engine* engine() = 0;
    // The native window of the controller's view, or nullptr when there is none.
    virtual NativeHandle viewWindow() = 0;
    // A registrar for one plug-in, valid as long as the controller.
    virtual PluginRegistrar* registrar(const std::string& pluginName) = 0;
    // Runs callback once, on the interface thread, after the next frame is drawn.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    // Offers a top-level window message; a value means the view handled it.
    virtual std::optional<std::intptr_t> handleTopLevelWindowMessage(NativeHandle window, std::uint32_t message,
                                                                     std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

// The entry points of the embedding interface, behind one interface so that the
// host's logic can be tested against a fake engine.
class Embedding {
public:
    virtual ~Embedding() = default;

    // Loads the application library; nullptr when it cannot be loaded.
    virtual std::unique_ptr<Engine> createEngine(const EngineProject& project) = 0;
    // A controller of width x height physical pixels that takes over engine;
    // nullptr when refused (the engine is then destroyed).
    virtual std::unique_ptr<ViewController> createViewController(int width, int height,
                                                                 std::unique_ptr<Engine> engine) = 0;
    virtual int monitorDpi(MonitorHandle monitor) = 0;
    // After the host attached a console: send the engine's logging there again.
    virtual void rebindOutputStreams() = 0;
};

// The Qt engine's implementation (ferro_engine).
Embedding& qtEmbedding();

// A native plug-in's registration function, handed the registrar for its name.
using PluginRegisterFunction = void (*)(PluginRegistrar* registrar);

}  // namespace ferro::engine

#if defined(_WIN32)
#define FERRO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FERRO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
