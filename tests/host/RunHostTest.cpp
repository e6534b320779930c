// The start-up sequence and exit codes, and the argument conversion.
#include "Arguments.h"
#include "FakeHost.h"

#include <gtest/gtest.h>

namespace ferro::testing::host {
namespace {

std::vector<std::string> g_plugins;
void recordPlugin(engine::PluginRegistrar*)
{
    g_plugins.push_back("plugin");
}

class RunHostTest : public ::testing::Test {
protected:
    int run() { return runHost(platform, embedding, {{"storage", &recordPlugin}}); }

    Events events;
    FakePlatform platform{events};
    FakeEmbedding embedding{events};
};

TEST_F(RunHostTest, StartsInOrderAndExitsZeroAfterTheWindowCloses)
{
    platform.commandLine = std::vector<std::u16string>{u"C:\\ferro_lock.exe", u"--x", u"Grüße"};
    platform.loopBody = [this](FakePlatform& p) {
        ASSERT_NE(embedding.controller, nullptr);
        embedding.controller->drawFrame();
        EXPECT_TRUE(p.windows.front().visible);
        p.send(&p.windows.front(), message::kClose);
    };
    EXPECT_EQ(run(), 0);

    const Events expected{"attachConsole", "redirectStreams", "rebindOutput",         "initializeCom",
                          "registerClass", "createWindow",    "createViewController", "setNextFrameCallback",
                          "forceRedraw",   "messageLoop"};
    for (std::size_t i = 0, at = 0; i < expected.size(); ++i) {
        const auto found = std::find(events.begin() + at, events.end(), expected[i]);
        ASSERT_NE(found, events.end()) << expected[i] << " missing or out of order";
        at = found - events.begin();
    }
    EXPECT_EQ(platform.quitCodes, std::vector<int>{0});
    EXPECT_EQ(events.back(), "unregisterClass");  // after COM, with the window object
    EXPECT_EQ(embedding.project->entryPointArguments, (std::vector<std::string>{"--x", "Grüße"}));
    EXPECT_EQ(embedding.project->dataFolder, "data");
    EXPECT_TRUE(platform.standardError.empty());
}

TEST_F(RunHostTest, ConsoleIsAttachedOrAllocatedOnlyUnderADebugger)
{
    struct Case {
        bool attach, debugger, allocate;
        bool redirected;
    };
    for (const Case& c : {Case{true, false, true, true}, Case{false, false, true, false}, Case{false, true, true, true},
                          Case{false, true, false, false}}) {
        events.clear();
        platform.attachResult = c.attach;
        platform.debugger = c.debugger;
        platform.allocateResult = c.allocate;
        platform.refuseWindow = true;
        run();
        const bool allocated = std::count(events.begin(), events.end(), "allocateConsole") == 1;
        EXPECT_EQ(allocated, !c.attach && c.debugger);
        EXPECT_EQ(std::count(events.begin(), events.end(), "redirectStreams") == 1, c.redirected);
        EXPECT_EQ(std::count(events.begin(), events.end(), "rebindOutput") == 1, c.redirected);
    }
}

TEST_F(RunHostTest, RefusedViewControllerWritesTheMessageAndExitsOneWithoutAWindow)
{
    for (bool refuseEngine : {true, false}) {
        events.clear();
        platform.standardError.clear();
        embedding.refuseEngine = refuseEngine;
        embedding.refuseController = !refuseEngine;
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(platform.standardError, "Failed to create view controller.\n");
        EXPECT_EQ(std::count(events.begin(), events.end(), "show"), 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "messageLoop"), 0);
        EXPECT_TRUE(platform.windows.back().destroyed);
        // The class goes with the window, although the first try during its
        // destroy message is refused.
        EXPECT_TRUE(platform.classes.empty());
        EXPECT_FALSE(Win32Window::classRegistered());
    }
}

TEST_F(RunHostTest, ControllerWithoutViewOrRefusedWindowExitsOne)
{
    embedding.controllerWithView = false;
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(platform.standardError.empty());

    embedding.controllerWithView = true;
    platform.refuseWindow = true;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "messageLoop"), 0);
}

TEST_F(RunHostTest, HelpAndVersionPrintTheirTextAndExitZeroWithoutAWindow)
{
    struct Case {
        std::vector<std::u16string> arguments;
        std::string printedStart;
    };
    for (const Case& c : {Case{{u"--help"}, "Usage:\n  ferro_lock [FILE...]\n"}, Case{{u"-h"}, "Usage:"},
                          Case{{u"a.txt", u"--help"}, "Usage:"}, Case{{u"--version"}, "ferro_lock 1.0.4\n"},
                          Case{{u"--version", u"--help"}, "Usage:"}}) {
        events.clear();
        platform.standardOutput.clear();
        std::vector<std::u16string> commandLine{u"ferro_lock"};
        commandLine.insert(commandLine.end(), c.arguments.begin(), c.arguments.end());
        platform.commandLine = commandLine;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(platform.standardOutput.rfind(c.printedStart, 0), 0u) << platform.standardOutput;
        EXPECT_TRUE(platform.standardError.empty());
        EXPECT_EQ(std::count(events.begin(), events.end(), "createWindow"), 0);
        EXPECT_EQ(std::count(events.begin(), events.end(), "createViewController"), 0);
    }
    // Every option the help lists is handled here.
    for (const std::string option : {"--help", "-h", "--version"})
        EXPECT_NE(std::string(kUsage).find(option), std::string::npos) << option;
}

TEST(ArgumentsTest, ConvertsUtf16ToUtf8AndRejectsInvalidUnits)
{
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"Grüße",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {u"\U0001F512", "\xF0\x9F\x94\x92"},  // a surrogate pair
        {u"a\xD800", ""},                     // unpaired high surrogate at the end
        {u"\xD800z", ""},                     // high surrogate followed by no low one
        {u"a\xDC00"
         "b",
         ""},                   // unpaired low surrogate
        {u"\xDC00\xD800", ""},  // a pair in the wrong order
        // Bytes of a name that is not UTF-8, held as U+DC80 to U+DCFF, are
        // those bytes again, unless beside their neighbours they would read
        // as UTF-8 (then they stand for nothing the system gave).
        {u"caf\xDCE9.age", "caf\xE9.age"},
        {u"\xDCFF\xDC80x", "\xFF\x80x"},
        {u"\u00E9\xDCE9", "\xC3\xA9\xE9"},
        {u"\xDCC3\xDCA9", ""},         // would read as "é"
        {u"x\xDCE6\xDC96\xDC87", ""},  // would read as a CJK character
        {u"a\xDC7F", ""},              // below the range: an ASCII byte is never escaped
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.in), c.out) << c.out;
}

TEST(ArgumentsTest, ConsidersAtMost32767Units)
{
    const std::u16string longest(kMaxArgumentUnits, u'x');
    EXPECT_EQ(utf16ToUtf8(longest + u"yz"), std::string(kMaxArgumentUnits, 'x'));
    // A pair cut in half by the limit leaves an unpaired surrogate.
    const std::u16string cut = std::u16string(kMaxArgumentUnits - 1, u'x') + u"\U0001F512";
    EXPECT_EQ(utf16ToUtf8(cut), "");
}

TEST(ArgumentsTest, DropsTheProgramPathAndKeepsFailedConversionsEmpty)
{
    EXPECT_TRUE(entryPointArguments(std::nullopt).empty());
    EXPECT_TRUE(entryPointArguments(std::vector<std::u16string>{}).empty());
    EXPECT_EQ(entryPointArguments(std::vector<std::u16string>{u"prog", u"a", u"\xD800", u"b"}),
              (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace ferro::testing::host
