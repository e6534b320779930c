// The host window's logic against the fake platform and engine: DPI-scaled
// creation, start of the view controller, showing on the first frame, the
// message table and the destroy semantics.
#include "FakeHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ferro::testing::host {
namespace {

std::vector<std::string> g_registeredPlugins;

void registerFirst(engine::PluginRegistrar* registrar)
{
    g_registeredPlugins.push_back("first@" + std::to_string(reinterpret_cast<std::uintptr_t>(registrar)));
}

void registerSecond(engine::PluginRegistrar* registrar)
{
    g_registeredPlugins.push_back("second@" + std::to_string(reinterpret_cast<std::uintptr_t>(registrar)));
}

std::ptrdiff_t indexOf(const Events& events, const std::string& event)
{
    const auto found = std::find(events.begin(), events.end(), event);
    return found == events.end() ? -1 : found - events.begin();
}

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override { g_registeredPlugins.clear(); }

    std::unique_ptr<HostWindow> makeWindow()
    {
        return std::make_unique<HostWindow>(
            platform, embedding, engine::EngineProject::forDataFolder("data"),
            std::vector<PluginEntry>{{"storage", &registerFirst}, {"opener", &registerSecond}});
    }

    // Opens the standard window and draws the first frame.
    std::unique_ptr<HostWindow> openShown()
    {
        auto window = makeWindow();
        EXPECT_TRUE(window->openAt("Ferrolock", {10, 10}, 1280, 720));
        embedding.controller->drawFrame();
        return window;
    }

    Events events;
    FakePlatform platform{events};
    FakeEmbedding embedding{events};
};

struct DpiCase {
    int dpi;
    Point origin;
    std::int32_t width;
    std::int32_t height;
};

class HostWindowDpiTest : public HostWindowTest, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(HostWindowDpiTest, OpensScaledByTheMonitorsDpiTruncated)
{
    embedding.dpi = GetParam().dpi;
    auto window = makeWindow();
    ASSERT_TRUE(window->openAt("Ferrolock", {10, 10}, 1280, 720));

    const WindowCreation& creation = platform.window(window->handle()).creation;
    EXPECT_EQ(creation.title, "Ferrolock");
    EXPECT_EQ(creation.origin.x, GetParam().origin.x);
    EXPECT_EQ(creation.origin.y, GetParam().origin.y);
    EXPECT_EQ(creation.width, GetParam().width);
    EXPECT_EQ(creation.height, GetParam().height);
    // The monitor is looked up at the logical origin.
    EXPECT_EQ(platform.monitorQueriedAt.x, 10);
    EXPECT_EQ(platform.monitorQueriedAt.y, 10);
}

INSTANTIATE_TEST_SUITE_P(Monitors, HostWindowDpiTest,
                         ::testing::Values(DpiCase{96, {10, 10}, 1280, 720}, DpiCase{144, {15, 15}, 1920, 1080},
                                           DpiCase{120, {12, 12}, 1600, 900},
                                           // 10 * 1.0417 = 10.4, 720 * 1.0417 = 750.0
                                           DpiCase{100, {10, 10}, 1333, 750}));

TEST_F(HostWindowTest, StartsTheEngineOnTheClientAreaAndShowsOnlyWithTheFirstFrame)
{
    auto window = makeWindow();
    ASSERT_TRUE(window->openAt("Ferrolock", {10, 10}, 1280, 720));
    FakeWindow& native = platform.window(window->handle());

    // The controller gets the client area in physical pixels.
    EXPECT_EQ(embedding.width, native.client.width());
    EXPECT_EQ(embedding.height, native.client.height());
    EXPECT_EQ(embedding.project->appLibraryPath, std::string("data") + engine::kPathSeparator + "app.so");

    // Plug-ins in order, each with the registrar of its own name.
    auto* controller = embedding.controller;
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(g_registeredPlugins.size(), 2u);
    EXPECT_EQ(g_registeredPlugins[0],
              "first@" + std::to_string(reinterpret_cast<std::uintptr_t>(controller->registrar("storage"))));
    EXPECT_EQ(g_registeredPlugins[1],
              "second@" + std::to_string(reinterpret_cast<std::uintptr_t>(controller->registrar("opener"))));

    // The view fills the client area as a focused child.
    WindowHandle view = controller->viewWindow();
    EXPECT_EQ(window->childContent(), view);
    EXPECT_EQ(platform.parents[view], window->handle());
    EXPECT_EQ(platform.childRects[view], native.client);

    // Hidden until the first frame; the redraw is forced after the callback exists.
    EXPECT_FALSE(native.visible);
    EXPECT_LT(indexOf(events, "setNextFrameCallback"), indexOf(events, "forceRedraw"));
    controller->drawFrame();
    EXPECT_TRUE(native.visible);
    EXPECT_EQ(events.back(), "log window shown after first frame");
}

TEST_F(HostWindowTest, AppliesTheSystemThemeToTheTitleBar)
{
    struct Case {
        std::optional<std::uint32_t> lightTheme;
        std::optional<bool> dark;
    };
    for (const Case& c : {Case{0u, true}, Case{1u, false}, Case{2u, false}, Case{std::nullopt, std::nullopt}}) {
        platform.lightTheme = c.lightTheme;
        auto window = makeWindow();
        ASSERT_TRUE(window->openAt("Ferrolock", {10, 10}, 1280, 720));
        EXPECT_EQ(platform.window(window->handle()).darkMode, c.dark);
    }

    // A colourisation change re-reads the setting.
    platform.lightTheme = 1u;
    auto window = openShown();
    platform.lightTheme = 0u;
    EXPECT_EQ(platform.send(window->handle(), message::kColorizationColorChanged), 0);
    EXPECT_EQ(platform.window(window->handle()).darkMode, true);
}

TEST_F(HostWindowTest, HandlesTheMessageTable)
{
    auto window = openShown();
    WindowHandle handle = window->handle();
    WindowHandle view = window->childContent();

    // Size: the child follows the client area, repainted.
    platform.window(handle).client = {0, 0, 800, 600};
    events.clear();
    EXPECT_EQ(platform.send(handle, message::kSize), 0);
    EXPECT_EQ(platform.childRects[view], (Rect{0, 0, 800, 600}));
    EXPECT_EQ(events, (Events{"moveWindow repaint"}));

    // DPI change: the suggested rectangle, as it is.
    Rect suggested{30, 40, 30 + 1920, 40 + 1080};
    events.clear();
    EXPECT_EQ(platform.send(handle, message::kDpiChanged, 0x00900090, reinterpret_cast<std::intptr_t>(&suggested)), 0);
    EXPECT_EQ(events, (Events{"setWindowPosition"}));
    EXPECT_EQ(platform.window(handle).creation.origin.x, 30);
    EXPECT_EQ(platform.window(handle).client.width(), 1920);

    // Activate: focus goes to the view; deactivation leaves it alone.
    events.clear();
    EXPECT_EQ(platform.send(handle, message::kActivate, 1), 0);
    EXPECT_EQ(events, (Events{"setFocus"}));
    events.clear();
    EXPECT_EQ(platform.send(handle, message::kActivate, message::kActivateInactive), 0);
    EXPECT_EQ(events, Events{});

    // Font change: the engine reloads, then the default procedure runs.
    events.clear();
    platform.send(handle, message::kFontChange);
    EXPECT_EQ(events, (Events{"reloadFonts", "default 29"}));

    // Anything else goes to the default procedure.
    events.clear();
    platform.send(handle, 0x0200);
    EXPECT_EQ(events, (Events{"default 512"}));

    // A message the controller handles goes no further.
    embedding.controller->handles = message::kSize;
    events.clear();
    EXPECT_EQ(platform.send(handle, message::kSize), 42);
    EXPECT_TRUE(events.empty());
}

TEST_F(HostWindowTest, DestroyReleasesTheEngineAndPostsQuitOnlyWithQuitOnClose)
{
    for (bool quitOnClose : {false, true}) {
        SCOPED_TRACE(quitOnClose);
        events.clear();
        platform.quitCodes.clear();
        auto window = openShown();
        window->setQuitOnClose(quitOnClose);
        WindowHandle handle = window->handle();

        platform.send(handle, message::kClose);  // the user closes the window
        EXPECT_EQ(window->handle(), nullptr);
        EXPECT_EQ(embedding.controller, nullptr);
        EXPECT_NE(indexOf(events, "engineDestroyed"), -1);
        EXPECT_EQ(platform.quitCodes, quitOnClose ? std::vector<int>{0} : std::vector<int>{});
        // The window object still exists: the class stays registered.
        EXPECT_TRUE(Win32Window::classRegistered());
        EXPECT_EQ(platform.window(handle).userData, nullptr);

        window.reset();
        EXPECT_EQ(Win32Window::liveWindowCount(), 0);
        EXPECT_FALSE(Win32Window::classRegistered());
    }
}

TEST_F(HostWindowTest, ClassIsUnregisteredOnlyWhenNoWindowObjectRemains)
{
    auto first = openShown();
    auto second = makeWindow();
    ASSERT_TRUE(second->openAt("Second", {10, 10}, 100, 100));
    EXPECT_EQ(Win32Window::liveWindowCount(), 2);

    first.reset();  // destroys its native window too
    EXPECT_TRUE(Win32Window::classRegistered());
    EXPECT_EQ(platform.unregistrations, 0);

    second.reset();
    EXPECT_FALSE(Win32Window::classRegistered());
    EXPECT_EQ(platform.unregistrations, 1);
}

TEST_F(HostWindowTest, DestroyingTheObjectDestroysTheWindowAndTheController)
{
    auto window = openShown();
    FakeWindow& native = platform.window(window->handle());
    window.reset();
    EXPECT_TRUE(native.destroyed);
    EXPECT_EQ(embedding.controller, nullptr);
    EXPECT_NE(indexOf(events, "engineDestroyed"), -1);
}

TEST_F(HostWindowTest, ReopeningDestroysTheFirstWindow)
{
    auto window = openShown();
    FakeWindow& first = platform.window(window->handle());
    ASSERT_TRUE(window->openAt("Ferrolock", {10, 10}, 1280, 720));
    EXPECT_TRUE(first.destroyed);
    EXPECT_EQ(platform.windows.size(), 2u);
}

}  // namespace
}  // namespace ferro::testing::host
