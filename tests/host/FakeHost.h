// A fake platform and a fake engine for the host's logic. Every call that
// matters is appended to one shared event list, so tests can check order.
#pragma once

#include "HostMain.h"

#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace ferro::testing::host {

using namespace ferro::host;

using Events = std::vector<std::string>;

// Replaces the operating system and the engine with in-memory objects, so that host code runs in a
// test without real windows. FakePlatform keeps windows as records and calls their procedures
// directly, while FakeEmbedding hands out a FakeEngine and a FakeController. All of them append to
// the same Events list, held by reference, so it must outlive every fake, including those that
// record their own destruction. Tests set the public knobs first, run the host code, step in
// through loopBody, send and drawFrame, and then read the recorded state.
struct FakeWindow {
    WindowProcedure procedure = nullptr;
    void* userData = nullptr;
    WindowCreation creation;
    Rect client;
    bool visible = false;
    // A destroyed window keeps its record, so its handle can still be inspected afterwards and its
    // class can be unregistered.
    bool destroyed = false;
    // Stays empty until setImmersiveDarkMode is called, which tells "never set" apart from "set to
    // light".
    std::optional<bool> darkMode;
};

class FakePlatform final : public Platform {
public:
    explicit FakePlatform(Events& events) : m_events(events) {}

    // Knobs.
    bool attachResult = true;
    bool debugger = false;
    bool allocateResult = true;
    bool refuseWindow = false;
    std::optional<std::uint32_t> lightTheme;
    std::optional<std::vector<std::u16string>> commandLine = std::vector<std::u16string>{u"prog"};
    // Runs inside the message loop, before the loop waits for quit.
    std::function<void(FakePlatform&)> loopBody;

    // Observations.
    std::map<std::string, WindowProcedure> classes;
    // Counts successful removals only; a refused attempt shows up in the event list instead.
    int unregistrations = 0;
    // A deque keeps existing elements in place when one is appended, so handles stay valid as more
    // windows are created; a vector could move them.
    std::deque<FakeWindow> windows;  // a handle is a FakeWindow*
    std::vector<int> quitCodes;
    std::string standardError;
    std::string standardOutput;
    std::map<WindowHandle, Rect> childRects;
    std::map<WindowHandle, WindowHandle> parents;
    Point monitorQueriedAt;

    FakeWindow& window(WindowHandle handle) { return *static_cast<FakeWindow*>(handle); }
    // Calls the window's procedure synchronously and returns its answer; nothing is queued. For
    // messages that carry a structure, lparam must be the address of a live object of the type
    // that creationData or suggestedRect casts it to.
    std::intptr_t send(WindowHandle handle, std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0)
    {
        return window(handle).procedure(*this, handle, message, wparam, lparam);
    }

    // The comma operator records the event first and then yields the knob, so a failed attempt is
    // logged too.
    bool attachParentConsole() override { return record("attachConsole"), attachResult; }
    bool debuggerPresent() override { return debugger; }
    bool allocateConsole() override { return record("allocateConsole"), allocateResult; }
    void redirectStandardStreamsToConsole() override { record("redirectStreams"); }
    bool initializeCom() override { return record("initializeCom"), true; }
    void uninitializeCom() override { record("uninitializeCom"); }
    std::optional<std::vector<std::u16string>> commandLineArguments() override { return commandLine; }

    bool registerWindowClass(const WindowClass& windowClass) override
    {
        record("registerClass");
        classes[windowClass.name] = windowClass.procedure;
        return true;
    }
    // Like Windows: refused while a window of the class is not yet destroyed.
    bool unregisterWindowClass(const std::string& name) override
    {
        for (const FakeWindow& window : windows) {
            if (!window.destroyed && window.creation.className == name) {
                record("unregisterClass refused");
                return false;
            }
        }
        record("unregisterClass");
        ++unregistrations;
        classes.erase(name);
        return true;
    }
    MonitorHandle monitorNearest(Point point) override
    {
        monitorQueriedAt = point;
        // Any non-null address serves as a monitor handle; the point that was asked about is kept
        // for the test to check.
        return &monitorQueriedAt;
    }
    WindowHandle createWindow(const WindowCreation& creation) override
    {
        record("createWindow");
        // The class must be registered before the lookup below, since operator[] would otherwise
        // insert an entry with a null procedure.
        if (refuseWindow || !classes.count(creation.className))
            return nullptr;
        FakeWindow& created = windows.emplace_back();
        created.procedure = classes[creation.className];
        created.creation = creation;
        // The client area of an overlapped window is smaller than its frame.
        created.client = {0, 0, creation.width - 16, creation.height - 39};
        // The procedure runs before the caller has the handle, so it can attach its user data from
        // the creation parameters here. lparam points at the caller's own structure and is valid
        // only during this call. The returned value is not looked at, so a procedure cannot veto
        // the creation.
        send(&created, message::kNonClientCreate, 0, reinterpret_cast<std::intptr_t>(&creation));
        return &created;
    }
    void* creationData(std::intptr_t lparam) override
    {
        return reinterpret_cast<const WindowCreation*>(lparam)->creationData;
    }
    Rect suggestedRect(std::intptr_t lparam) override { return *reinterpret_cast<const Rect*>(lparam); }
    void setUserData(WindowHandle handle, void* data) override { window(handle).userData = data; }
    void* userData(WindowHandle handle) override { return window(handle).userData; }
    bool enableNonClientDpiScaling(WindowHandle) override { return true; }
    std::intptr_t defaultProcedure(WindowHandle handle, std::uint32_t message, std::uintptr_t, std::intptr_t) override
    {
        record("default " + std::to_string(message));
        // As in Windows, the default handling of a close request destroys the window, so a
        // procedure that passes kClose on receives kDestroy before this returns.
        if (message == message::kClose)
            destroyWindow(handle);
        return 0;
    }
    void destroyWindow(WindowHandle handle) override
    {
        record("destroyWindow");
        // The procedure sees kDestroy while the window still counts as existing: its user data is
        // reachable, and unregistering its class from inside the handler is refused.
        send(handle, message::kDestroy);
        window(handle).destroyed = true;
        window(handle).visible = false;
    }
    Rect clientRect(WindowHandle handle) override { return window(handle).client; }
    void setParent(WindowHandle child, WindowHandle parent) override { parents[child] = parent; }
    void moveWindow(WindowHandle child, const Rect& rect, bool repaint) override
    {
        record(repaint ? "moveWindow repaint" : "moveWindow");
        childRects[child] = rect;
    }
    void setWindowPosition(WindowHandle handle, const Rect& rect) override
    {
        record("setWindowPosition");
        window(handle).creation.origin = {rect.left, rect.top};
        // The whole rectangle becomes the client area, without the frame deduction made in
        // createWindow. No size message follows, so a test that needs one sends it itself.
        window(handle).client = {0, 0, rect.width(), rect.height()};
    }
    void setFocus(WindowHandle) override { record("setFocus"); }
    void showNormal(WindowHandle handle) override
    {
        record("show");
        window(handle).visible = true;
    }
    std::optional<std::uint32_t> appsUseLightTheme() override { return lightTheme; }
    void setImmersiveDarkMode(WindowHandle handle, bool dark) override { window(handle).darkMode = dark; }
    void postQuitMessage(int exitCode) override
    {
        record("postQuit " + std::to_string(exitCode));
        // Only stores the code; loopBody carries on running after a quit has been posted.
        quitCodes.push_back(exitCode);
    }
    int runMessageLoop() override
    {
        record("messageLoop");
        if (loopBody)
            loopBody(*this);
        // The loop does not dispatch messages: it runs loopBody once and returns the last code
        // posted, even one from before the loop. After codes 0 and 3 it returns 3, and with none
        // it returns -1.
        return quitCodes.empty() ? -1 : quitCodes.back();
    }
    void writeStandardOutput(std::string_view text) override { standardOutput += text; }
    void writeStandardError(std::string_view text) override { standardError += text; }
    void log(std::string_view text) override { record("log " + std::string(text)); }

private:
    void record(std::string event) { m_events.push_back(std::move(event)); }
    Events& m_events;
};

class FakeEngine final : public engine::Engine {
public:
    FakeEngine(Events& events) : m_events(events) {}
    ~FakeEngine() override { m_events.push_back("engineDestroyed"); }
    void reloadSystemFonts() override { m_events.push_back("reloadFonts"); }

private:
    Events& m_events;
};

class FakeController final : public engine::ViewController {
public:
    FakeController(Events& events, std::unique_ptr<engine::Engine> engine, bool withView)
        : m_events(events), m_engine(std::move(engine)), m_withView(withView)
    {
    }
    // The body runs before the members are destroyed, so "controllerDestroyed" comes before the
    // "engineDestroyed" of the engine it owns.
    ~FakeController() override
    {
        m_events.push_back("controllerDestroyed");
        if (onDestroyed)
            onDestroyed();
    }

    engine::Engine* engine() override { return m_engine.get(); }
    // The address of a dummy int is only an identity to compare with; it is not a FakeWindow, so
    // it must not be passed to FakePlatform::window.
    engine::NativeHandle viewWindow() override { return m_withView ? &m_view : nullptr; }
    engine::PluginRegistrar* registrar(const std::string& name) override
    {
        // Map nodes do not move, so each name keeps one distinct address. The pointer is for
        // comparison only, as no registrar object stands behind it.
        return reinterpret_cast<engine::PluginRegistrar*>(&m_registrars[name]);
    }
    void setNextFrameCallback(std::function<void()> callback) override
    {
        m_events.push_back("setNextFrameCallback");
        frameCallback = std::move(callback);
    }
    // Records the request without drawing; the stored callback waits until the test calls
    // drawFrame.
    void forceRedraw() override { m_events.push_back("forceRedraw"); }
    std::optional<std::intptr_t> handleTopLevelWindowMessage(engine::NativeHandle, std::uint32_t message,
                                                             std::uintptr_t, std::intptr_t) override
    {
        // With handles set to a message number, only that message is claimed, with 42 as its
        // result; any other yields nullopt, as does every message while handles is empty.
        if (handles && *handles == message)
            return 42;
        return std::nullopt;
    }

    // Draws "the first frame": the callback runs once.
    void drawFrame()
    {
        // The callback is taken out before it runs, so it may register a new one for the next
        // frame, and a second drawFrame without one does nothing.
        if (auto callback = std::exchange(frameCallback, nullptr))
            callback();
    }

    std::function<void()> frameCallback;
    std::optional<std::uint32_t> handles;
    std::function<void()> onDestroyed;

private:
    Events& m_events;
    std::unique_ptr<engine::Engine> m_engine;
    bool m_withView;
    int m_view = 0;
    std::map<std::string, int> m_registrars;
};

class FakeEmbedding final : public engine::Embedding {
public:
    explicit FakeEmbedding(Events& events) : m_events(events) {}

    bool refuseEngine = false;
    bool refuseController = false;
    bool controllerWithView = true;
    int dpi = 96;

    std::optional<engine::EngineProject> project;
    int width = 0;
    int height = 0;
    FakeController* controller = nullptr;  // alive until "controllerDestroyed"

    std::unique_ptr<engine::Engine> createEngine(const engine::EngineProject& p) override
    {
        // Stored before the refusal check, so tests can inspect the project even when no engine is
        // created.
        project = p;
        if (refuseEngine)
            return nullptr;
        return std::make_unique<FakeEngine>(m_events);
    }
    std::unique_ptr<engine::ViewController> createViewController(int w, int h,
                                                                 std::unique_ptr<engine::Engine> engine) override
    {
        m_events.push_back("createViewController");
        width = w;
        height = h;
        // The size and the event are already recorded at this point. A refused engine is destroyed
        // along with the parameter, which adds "engineDestroyed" to the list.
        if (refuseController || !engine)
            return nullptr;
        auto created = std::make_unique<FakeController>(m_events, std::move(engine), controllerWithView);
        controller = created.get();
        // Clears the borrowed pointer when the controller dies, so tests can check it for null.
        // The lambda captures this, so the embedding must outlive the controller.
        created->onDestroyed = [this] { controller = nullptr; };
        return created;
    }
    int monitorDpi(engine::MonitorHandle) override { return dpi; }
    void rebindOutputStreams() override { m_events.push_back("rebindOutput"); }

private:
    Events& m_events;
};

}  // namespace ferro::testing::host
