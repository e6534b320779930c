// The Windows host run for real under Wine: starts the MinGW-built
// ferro_lock.exe (the host's own sources over the Win32 test engine) as a child
// process and checks what the engine was asked, the window it saw, the exit
// code and the console; reads the executable's resources back.
#include "Arguments.h"
#include "WineTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>

namespace {

using ferro::testing::wine::hex;
using ferro::testing::wine::readConsoleScreen;
using ferro::testing::wine::utf8;

using Log = std::vector<std::string>;

// Keeps the trailing separator: "C:\t\tests.exe" gives "C:\t\", so a file name can be appended
// directly. Without any separator npos + 1 wraps to 0 and the result is empty, which leaves a
// relative path.
std::wstring folderOfThisProgram()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Worked out once; the returned reference stays valid for the rest of the process.
const std::wstring& ferroLockPath()
{
    static const std::wstring path = folderOfThisProgram() + L"ferro_lock.exe";
    return path;
}

// An empty optional deletes the value, which is how the tests produce a missing setting; the key
// itself is created if it is not there. The function has to return void because ASSERT_EQ leaves
// it with a plain return.
void setUserDword(const wchar_t* keyPath, const wchar_t* name, std::optional<DWORD> value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
    else
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Wine takes the system DPI from here when a process starts.
void setDpi(DWORD dpi)
{
    setUserDword(L"Control Panel\\Desktop", L"LogPixels", dpi);
}

// 0 asks for dark applications and 1 for light ones. An empty optional removes the setting, a case
// the host has to cope with too.
void setLightTheme(std::optional<DWORD> value)
{
    setUserDword(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme", value);
}

// This program's console, which ferro_lock.exe attaches to as its parent's.
HANDLE consoleOutput()
{
    // CONOUT$ opens the active screen buffer of the console even when this program's standard
    // output is redirected to a file or pipe.
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Called before runs whose console text is checked, so that output left by an earlier run can
// neither satisfy nor spoil a search.
void clearConsole()
{
    HANDLE console = consoleOutput();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    DWORD written = 0;
    // The fill covers width times height cells, for example 80 x 25 = 2000. It does not move the
    // cursor, so that is sent home separately and the next output starts at the top.
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y, {0, 0}, &written);
    SetConsoleCursorPosition(console, {0, 0});
    CloseHandle(console);
}

std::wstring consoleText()
{
    return readConsoleScreen(consoleOutput());
}

struct ProcessRun {
    // Keeps this value if the process cannot be started, so that neither an expected 0 nor an
    // expected 1 passes by accident.
    DWORD exitCode = 0xFFFFFFFF;
    // The lines the test engine wrote, without their line ends; empty if there was no log file.
    Log log;
    // Filled only for Start::detachedUnderDebugger, since only then does this process receive the
    // child's debug strings.
    std::vector<std::string> debugOutput;
};

// The console situation of the child. A detached child starts without any console and has to
// attach to one or allocate one itself; in the third form this process is also its debugger.
enum class Start { withParentConsole, detached, detachedUnderDebugger };

// Starts ferro_lock.exe with the command line's arguments after the program
// path and waits for it (at most a minute).
ProcessRun runFerroLock(const std::wstring& arguments, const std::string& script,
                        Start start = Start::withParentConsole)
{
    // Together with the process id the counter gives each run its own log file, even when two
    // copies of this program run at once.
    static int runs = 0;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring logPath = std::wstring(temp) + L"ferro-engine-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(++runs) + L".log";
    // A leftover file of the same name must not be read as the log of this run.
    DeleteFileW(logPath.c_str());
    // Set in this process and inherited by the child, because CreateProcessW below gets no
    // environment block of its own. Both variables are overwritten by the next run.
    SetEnvironmentVariableW(L"FERRO_TEST_ENGINE_LOG", logPath.c_str());
    // Each char is widened on its own, so a script has to stay plain ASCII.
    SetEnvironmentVariableW(L"FERRO_TEST_ENGINE_SCRIPT", std::wstring(script.begin(), script.end()).c_str());

    // The quotes keep a path with spaces together as the first argument, which the host drops as
    // the program path.
    std::wstring commandLine = L"\"" + ferroLockPath() + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    DWORD flags = 0;
    if (start != Start::withParentConsole)
        flags |= DETACHED_PROCESS;
    if (start == Start::detachedUnderDebugger)
        flags |= DEBUG_ONLY_THIS_PROCESS;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ProcessRun run;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(ferroLockPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return run;
    }

    if (start == Start::detachedUnderDebugger) {
        DEBUG_EVENT event{};
        // The child stands still at each debug event until ContinueDebugEvent, so this loop has to
        // keep running for the host to make progress. The minute applies to each single event, not
        // to the whole run.
        while (WaitForDebugEvent(&event, 60000)) {
            DWORD status = DBG_CONTINUE;
            // The debugger owns the file handles passed with process creation and library loading
            // and must close them; the system looks after the process and thread handles of these
            // events.
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            // The breakpoint raised when a debugged process starts is swallowed here. Any other
            // exception goes back to the program, whose own handlers then act as they would
            // without a debugger.
            if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                // The length counts characters, so a wide string of 30 needs 60 bytes. The text
                // lies in the child's memory and has to be read before the child is continued.
                std::string text(info.nDebugStringLength * (info.fUnicode ? 2 : 1), '\0');
                SIZE_T read = 0;
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), text.size(), &read);
                if (info.fUnicode) {
                    std::wstring wide(reinterpret_cast<const wchar_t*>(text.data()), read / sizeof(wchar_t));
                    text = utf8(wide);
                }
                // Going through c_str cuts the text at its first null, so the terminator counted
                // in the length does not end up in the stored string and exact comparisons work.
                run.debugOutput.push_back(text.c_str());
            }
            // Noted before continuing, because the exit event too has to be continued: the child
            // cannot finish, and the wait below cannot succeed, while that event is pending.
            const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            if (exited)
                break;
        }
    }
    // Covers the runs without a debugger and a debug loop that gave up. A child that hangs is
    // ended with a code that is neither 0 nor 1, so the exit code checks fail as well.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "ferro_lock.exe did not end within a minute";
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // A missing file leaves the log empty, and the checks then report the missing lines. A line is
    // stored when its newline is read, and exchange hands it over while leaving an empty string
    // for the next one.
    if (std::FILE* file = _wfopen(logPath.c_str(), L"rb")) {
        std::string line;
        for (int c; (c = std::fgetc(file)) != EOF;) {
            if (c == '\n')
                run.log.push_back(std::exchange(line, {}));
            else
                line += static_cast<char>(c);
        }
        std::fclose(file);
    }
    DeleteFileW(logPath.c_str());
    return run;
}

// Index of the first line that equals the text exactly, or -1. Order checks compare these indices,
// so they also have to rule out -1 where a missing line would otherwise look early.
std::ptrdiff_t position(const Log& log, const std::string& line)
{
    const auto found = std::find(log.begin(), log.end(), line);
    return found == log.end() ? -1 : found - log.begin();
}

// The first line that starts with prefix, or "(missing prefix)".
std::string lineStarting(const Log& log, const std::string& prefix, std::size_t from = 0)
{
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // text returned on failure makes a comparison fail with a readable message.
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].rfind(prefix, 0) == 0)
            return log[i];
    return "(missing " + prefix + ")";
}

std::vector<std::string> linesStarting(const Log& log, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// Meant for SCOPED_TRACE, so that a failed check prints the child's whole log.
std::string dump(const Log& log)
{
    std::string text;
    for (const std::string& line : log)
        text += "  " + line + "\n";
    return text;
}

// One full run at 96 DPI with a dark app mode at start: start-up, the window,
// each message of the window's table, the theme, the focus, and the close.
class HostRunAt96Dpi : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The tests only read s_run and s_console, so
    // they depend on neither their order nor each other. DPI and theme must be set before the
    // start, since the host uses them while opening its window.
    static void SetUpTestSuite()
    {
        setDpi(96);
        setLightTheme(0);
        clearConsole();
        // The steps run from left to right and the tests below count on them: the three theme
        // steps give the title bar sequence, and the three state steps give the three focus
        // states. close has to be last because it ends the program.
        s_run = runFerroLock(L"",
                             "window;resize;dpi;font;handled;theme=1;theme=none;theme=0;"
                             "focus-b;state;other;state;host;state;console;close");
        s_console = consoleText();
        // Leaves no theme value behind for the tests that follow.
        setLightTheme(std::nullopt);
    }

    static ProcessRun s_run;
    static std::wstring s_console;
};

ProcessRun HostRunAt96Dpi::s_run;
std::wstring HostRunAt96Dpi::s_console;

TEST_F(HostRunAt96Dpi, PreparesTheProcessAndStartsTheEngineOnTheProject)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    EXPECT_EQ(s_run.exitCode, 0u);
    // Started from this program, it shares its console.
    EXPECT_GE(position(log, "console present"), 0);
    EXPECT_GE(position(log, "com single-threaded"), 0);
    EXPECT_GE(position(log,
                       "project data=data assets=data\\app_assets icu=data\\icudtl.dat "
                       "app=data\\app.so entry=[]"),
              0);
    EXPECT_EQ(lineStarting(log, "arguments"), "arguments 0");
}

TEST_F(HostRunAt96Dpi, EmbedsTheViewRegistersThePluginsAndShowsWithTheFirstFrame)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    // Each line must come later in the log than the one before it; other lines may stand between
    // them. The attribute value 1 follows from the light theme setting 0, and the last two lines
    // show the window changing from hidden to visible within the frame callback.
    const std::vector<std::string> order = {
        "monitorDpi 96",
        "lookup EnableNonClientDpiScaling in user32.dll found",
        "EnableNonClientDpiScaling window=FERROLOCK_HOST_WINDOW",
        "dwm-attribute 20 size=4 value=1 window=FERROLOCK_HOST_WINDOW",
        "createViewController 1280x720",  // replaced below by the client size
        "registrar secure_storage",
        "plugin secure_storage got secure_storage",
        "registrar url_opener",
        "plugin url_opener got url_opener",
        "setNextFrameCallback",
        "forceRedraw",
        "frame drawn, window visible=0",
        "after next-frame callback, window visible=1",
    };
    // The controller is as large as the client area.
    const std::string window = lineStarting(log, "window frame=");
    // Cuts the size out of the window line: the 11 characters of "client=0,0," are skipped and the
    // text runs to the next space. For "client=0,0,1264x681 view=" the result is "1264x681".
    const std::string client = window.substr(
        window.find("client=0,0,") + 11, window.find(' ', window.find("client=")) - window.find("client=0,0,") - 11);
    std::ptrdiff_t previous = -1;
    for (std::string line : order) {
        if (line.rfind("createViewController", 0) == 0)
            line = "createViewController " + client;
        // A missing line has position -1, which is never greater than previous, so it fails here.
        // The search then goes on from -1, so one missing line does not fail all those after it.
        const std::ptrdiff_t at = position(log, line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    // The frame has the full requested size, while the client area is whatever the borders leave;
    // the view must match the client area exactly.
    EXPECT_EQ(window,
              "window frame=10,10,1280x720 client=0,0," + client + " view=0,0," + client +
                  " title=Ferrolock class=FERROLOCK_HOST_WINDOW");
    EXPECT_EQ(lineStarting(log, "styles"), "styles overlapped=1 child-or-popup=0 extended=0 owner=0 menu=0");
    EXPECT_EQ(lineStarting(log, "class"), "class redraw=1 icon101=1 arrow=1 brush=0");
    // The view restores its own first field when it gets the focus.
    EXPECT_EQ(lineStarting(log, "view parent="), "view parent=host focus=field-a");
    // The manifest's per-monitor awareness is in force.
    EXPECT_EQ(lineStarting(log, "dpi-awareness"), "dpi-awareness 2 window-dpi=96");
}

TEST_F(HostRunAt96Dpi, FollowsSizeDpiAndFontMessagesAndLetsTheControllerAnswerFirst)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    const std::string resized = lineStarting(log, "resized");
    // "resized " is 8 characters long, so this yields for example "client=0,0,800x600". Dropping
    // the 7 characters of "client=" leaves the rectangle that the view must have.
    const std::string client = resized.substr(8, resized.find(' ', 8) - 8);
    EXPECT_EQ(resized, "resized " + client + " view=" + client.substr(7));
    // With an empty client area the comparison above would hold without proving that the view
    // followed.
    EXPECT_NE(client, "client=0,0,0x0");

    const std::string dpi = lineStarting(log, "dpi-changed");
    EXPECT_EQ(dpi.substr(0, dpi.find(" client=")), "dpi-changed frame=100,120,1440x860");
    // Takes the rectangle after "client=". The search below adds a space on both sides, so that a
    // height of 82 cannot match the beginning of 821.
    const std::string dpiClient =
        dpi.substr(dpi.find("client=") + 7, dpi.find(' ', dpi.find("client=")) - dpi.find("client=") - 7);
    EXPECT_NE(dpi.find(" view=" + dpiClient + " "), std::string::npos) << dpi;

    EXPECT_LT(position(log, "controller offered font change"), position(log, "reloadSystemFonts"));
    // Needed beside the order check above: a missing line has position -1 and would count as
    // coming first.
    EXPECT_GE(position(log, "controller offered font change"), 0);
    EXPECT_GE(position(log, "controller handled probe"), 0);
    EXPECT_GE(position(log, "probe result 4242"), 0);
}

TEST_F(HostRunAt96Dpi, TitleBarFollowsTheAppModeAtEachColourisationChange)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    // Both kinds of line are kept in log order and the whole list is compared, so a title bar
    // change in the wrong place fails as well, for instance one after "theme set none".
    std::vector<std::string> sequence;
    for (const std::string& line : log)
        if (line.rfind("theme set", 0) == 0 || line.rfind("dwm-attribute", 0) == 0)
            sequence.push_back(line);
    const std::vector<std::string> expected = {
        "dwm-attribute 20 size=4 value=1 window=FERROLOCK_HOST_WINDOW",  // dark at start
        "theme set 1",
        "dwm-attribute 20 size=4 value=0 window=FERROLOCK_HOST_WINDOW",
        "theme set none",  // no value: the title bar is left alone
        "theme set 0",
        "dwm-attribute 20 size=4 value=1 window=FERROLOCK_HOST_WINDOW",
    };
    EXPECT_EQ(sequence, expected);
}

TEST_F(HostRunAt96Dpi, ActivationHandsTheFocusBackToTheView)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    const std::vector<std::string> states = linesStarting(log, "state");
    // Stops the test here if a line is missing, because the checks below index all three.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(lineStarting(log, "focus-b"), "focus-b focus=field-b");
    EXPECT_EQ(states[0], "state active=host focus=field-b");
    EXPECT_EQ(states[1], "state active=other focus=other");
    // Back on the host: the view gets the focus and puts it on the field that had it.
    EXPECT_EQ(states[2], "state active=host focus=field-b");
    EXPECT_GT(position(log, "view got focus"), -1);
}

TEST_F(HostRunAt96Dpi, CloseReleasesTheControllerAndTheEngineAndExitsWithZero)
{
    const Log& log = s_run.log;
    SCOPED_TRACE(dump(log));
    EXPECT_EQ(s_run.exitCode, 0u);
    const std::ptrdiff_t closing = position(log, "closing");
    // Makes sure that closing was logged at all; with -1 the two order checks below would prove
    // little.
    EXPECT_GE(closing, 0);
    EXPECT_GT(position(log, "controller destroyed"), closing);
    EXPECT_GT(position(log, "engine destroyed"), position(log, "controller destroyed"));
    EXPECT_GE(position(log, "exit class-unregistered"), 0);
    EXPECT_GE(position(log, "exit com-uninitialized"), 0);
    // Standard error and std::cerr reach the console it attached to.
    EXPECT_EQ(lineStarting(log, "console-probe"), "console-probe stderr=yes cerr=yes");
    // The probe line above is the child's own report. This looks at the screen buffer, read after
    // the child had ended, and confirms that the text really arrived.
    EXPECT_NE(s_console.find(L"cerr-probe"), std::wstring::npos);
}

TEST(HostUnderWine, OpensScaledOnA144DpiMonitorAndLeavesAMissingThemeAlone)
{
    setDpi(144);
    setLightTheme(std::nullopt);
    const ProcessRun run = runFerroLock(L"", "window;close");
    // Put back before the checks, so that later runs start at 96 DPI whatever the checks find.
    setDpi(96);
    SCOPED_TRACE(dump(run.log));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(position(run.log, "monitorDpi 144"), 0);
    const std::string window = lineStarting(run.log, "window frame=");
    // 144 / 96 = 1.5 turns 10,10 and 1280x720 into 15,15 and 1920x1080. The line is cut before the
    // client size, which depends on the window's borders.
    EXPECT_EQ(window.substr(0, window.find(" client=")), "window frame=15,15,1920x1080");
    EXPECT_EQ(lineStarting(run.log, "dpi-awareness"), "dpi-awareness 2 window-dpi=144");
    EXPECT_TRUE(linesStarting(run.log, "dwm-attribute").empty());
}

TEST(HostUnderWine, PassesTheCommandLineArgumentsAsUtf8)
{
    struct Case {
        std::wstring commandLine;  // as written on the command line
        std::string expected;      // the UTF-8 the engine must receive, in hex
    };
    // Mixes characters of two, three and four UTF-8 bytes; the last one is a surrogate pair, since
    // wchar_t has 16 bits on Windows.
    const std::wstring nonAscii = L"Gr\u00fc\u00dfe-\u65e5\u672c-\U0001F600";
    std::vector<Case> cases = {
        {L"plain", hex("plain")},
        {L"\"with space\"", hex("with space")},
        {nonAscii, hex(utf8(nonAscii))},
        {std::wstring(1, wchar_t(0xD800)) + L"x", "-"},  // unpaired surrogate: empty text
    };
    // The longest last argument a command line can hold (32,767 units with
    // its terminator), in two-byte UTF-8 characters.
    std::wstring commandLine;
    for (const Case& c : cases)
        commandLine += (commandLine.empty() ? L"" : L" ") + c.commandLine;
    // Counts the two quotes, the path, a space, the arguments so far and the space before the last
    // one. With a path of 40 units and 30 units of arguments this is 74, so longest gets 32767 - 1
    // - 74 = 32692 units and the terminator takes the final place.
    const std::size_t used = 2 + ferroLockPath().size() + 1 + commandLine.size() + 1;
    const std::wstring longest(32767 - 1 - used, L'\u00e9');
    commandLine += L" " + longest;
    cases.push_back({longest, hex(utf8(longest))});

    const ProcessRun run = runFerroLock(commandLine, "close");
    EXPECT_EQ(run.exitCode, 0u);
    // The space after the word keeps out the "arguments" line that carries the count.
    const std::vector<std::string> received = linesStarting(run.log, "argument ");
    ASSERT_EQ(received.size(), cases.size()) << dump(run.log);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(received[i], "argument " + cases[i].expected) << "argument " << i;
}

// Calls the conversion directly, because a command line also has to hold the program path and so
// cannot carry an argument as long as the limit.
TEST(HostUnderWine, ConvertsAtMost32767UnitsOfAnArgument)
{
    using ferro::host::utf16ToUtf8;
    const std::u16string full(32767, u'\u00e9');
    const std::string fullUtf8 = utf8(std::wstring(32767, L'\u00e9'));
    struct Case {
        const char* name;
        std::u16string argument;
        std::string expected;
    };
    // The limit keeps the high surrogate, which is unit 32,767, and cuts off its partner. The
    // unpaired half makes the whole result empty, not just its last character.
    std::u16string straddling(32766, u'a');
    straddling += u"\U0001F600";  // its low surrogate is unit 32,768
    const Case cases[] = {
        {"exactly the limit", full, fullUtf8},
        {"one unit over", full + u'\u00e9', fullUtf8},
        {"pair cut by the limit", straddling, ""},
        {"lone low surrogate", u"a\xDC00", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.argument), c.expected) << c.name;
}

TEST(HostUnderWine, RefusedViewControllerIsReportedAndExitsWithOne)
{
    // The message searched for below can then only come from this run.
    clearConsole();
    const ProcessRun run = runFerroLock(L"", "refuse-controller");
    SCOPED_TRACE(dump(run.log));
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(consoleText().find(L"Failed to create view controller."), std::wstring::npos);
    // Teardown must be complete on this path too: the engine, the window class and COM are all
    // released although no frame was ever requested.
    EXPECT_GE(position(run.log, "engine destroyed"), 0);
    EXPECT_EQ(position(run.log, "setNextFrameCallback"), -1);
    EXPECT_EQ(position(run.log, "after next-frame callback, window visible=1"), -1);
    EXPECT_GE(position(run.log, "exit class-unregistered"), 0);
    EXPECT_GE(position(run.log, "exit com-uninitialized"), 0);
}

TEST(HostUnderWine, WindowOrViewThatCannotBeMadeExitsWithOneSilently)
{
    for (const char* script : {"no-view", "refuse-window"}) {
        clearConsole();
        const ProcessRun run = runFerroLock(L"", script);
        SCOPED_TRACE(std::string(script) + "\n" + dump(run.log));
        EXPECT_EQ(run.exitCode, 1u);
        // Unlike a refused controller, these failures show only in the exit code; the console was
        // cleared just before, so no earlier message can be found.
        EXPECT_EQ(consoleText().find(L"Failed"), std::wstring::npos);
        EXPECT_EQ(position(run.log, "setNextFrameCallback"), -1);
        EXPECT_GE(position(run.log, "exit class-unregistered"), 0);
    }
}

// Wine hands a GUI child its parent's console at creation (the host's attach
// then has nothing to do); a detached child finds the console only by
// attaching. Wine's C runtime cannot reopen a stream that never had a
// descriptor, so there the host goes on to its fallbacks.
TEST(HostUnderWine, AttachesToTheParentsConsoleOrAllocatesOneOnlyUnderADebugger)
{
    // The steps of a redirection in their required order. They are used as prefixes, because the
    // logged line may go on with its outcome, such as " -> failed".
    const std::vector<std::string> redirect = {
        "freopen CONOUT$ w stdout",
        "freopen CONOUT$ w stderr",
        "rebindOutputStreams",
    };
    struct Case {
        const char* name;
        Start start;
        // Whether this program keeps its own console while the child runs, and so whether the
        // child has one to attach to.
        bool parentConsole;
        bool console;     // the process has a console
        bool redirected;  // the host moved the streams there
    };
    // "none" and "debugger" differ only in the debugger, so together they show that a console is
    // allocated for a debugged host and not for any other.
    const Case cases[] = {
        {"inherited", Start::withParentConsole, true, true, false},
        {"attached", Start::detached, true, true, true},
        {"none", Start::detached, false, false, false},
        {"debugger", Start::detachedUnderDebugger, false, true, true},
    };
    for (const Case& c : cases) {
        // Without a console here, the child's attempt to attach finds nothing. A new console is
        // allocated right after the run, because later cases and tests need one.
        if (!c.parentConsole)
            FreeConsole();
        const ProcessRun run = runFerroLock(L"", "console;close", c.start);
        if (!c.parentConsole)
            AllocConsole();
        SCOPED_TRACE(std::string(c.name) + "\n" + dump(run.log));
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_GE(position(run.log, c.console ? "console present" : "console none"), 0);
        std::ptrdiff_t previous = -1;
        for (const std::string& step : redirect) {
            // Finds the full line for the step first and then its position. For a missing step the
            // "(missing ...)" text is looked up, which is not in the log and so gives -1.
            const std::string line = lineStarting(run.log, step);
            const std::ptrdiff_t at = position(run.log, line);
            if (c.redirected) {
                EXPECT_GT(at, previous) << step;
                previous = at;
            } else {
                EXPECT_EQ(at, -1) << step;
            }
        }
        // A failed reopen falls back to copying the standard-output descriptor
        // onto the stream's own.
        for (const auto& [stream, descriptor] : {std::pair{"stdout", " 1 -> "}, std::pair{"stderr", " 2 -> "}}) {
            const std::string reopen = std::string("freopen CONOUT$ w ") + stream;
            if (lineStarting(run.log, reopen) != reopen + " -> failed")
                continue;
            const auto copies = linesStarting(run.log, "_dup2 ");
            EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [&](const std::string& line) {
                return line.find(descriptor) != std::string::npos;
            })) << stream;
        }
        if (std::string(c.name) == "inherited") {
            EXPECT_EQ(lineStarting(run.log, "console-probe"), "console-probe stderr=yes cerr=yes");
        }
        if (std::string(c.name) == "debugger") {
            // The host's developer log goes to the debugger.
            const auto& output = run.debugOutput;
            EXPECT_NE(std::find(output.begin(), output.end(), "window shown after first frame\n"), output.end());
        }
    }
}

// The resources linked into ferro_lock.exe, read back through the system.
TEST(FerroLockResources, VersionInformation)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(ferroLockPath().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(ferroLockPath().c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into data, so data has to outlive fixed, translation and the
    // string values below.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00040005u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00040005u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one language and code page pair. 0x409 with 1252, which is 0x4E4,
    // gives the block name 040904e4 used in the string paths below.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1252);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileVersion", L"1.0.4+5"},     {L"ProductVersion", L"1.0.4+5"},
        {L"ProductName", L"Ferrolock"},   {L"FileDescription", L"Ferrolock by orvane"},
        {L"InternalName", L"ferro_lock"}, {L"OriginalFilename", L"ferro_lock.exe"},
        {L"CompanyName", L"orvane"},
    };
    for (const auto& [name, expected] : strings) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
        ASSERT_TRUE(VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) << utf8(name);
        EXPECT_EQ(std::wstring(value), expected) << utf8(name);
    }
}

// Maps the executable as data only, so none of its code runs, and unmaps it at the end of the
// scope. The handle is null if loading fails, so the tests check it before asking for a resource.
struct Module {
    HMODULE handle =
        LoadLibraryExW(ferroLockPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~Module() { FreeLibrary(handle); }
    std::string resource(const wchar_t* type, const wchar_t* name) const
    {
        // FindResourceW takes the name before the type, the reverse of this method's parameters.
        HRSRC found = FindResourceW(handle, name, type);
        if (!found)
            return {};
        // The bytes belong to the loaded module and need no release of their own. They are copied
        // with an explicit length, since icon data contains zeros and the result may outlive the
        // module.
        const void* bytes = LockResource(LoadResource(handle, found));
        return std::string(static_cast<const char*>(bytes), SizeofResource(handle, found));
    }
};

TEST(FerroLockResources, ManifestAsksForTheInvokerAndPerMonitorDpiOnWindows10)
{
    const Module module;
    ASSERT_NE(module.handle, nullptr);
    // An executable's own manifest is the RT_MANIFEST resource with the id 1.
    const std::string manifest = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    for (const char* part : {"level=\"asInvoker\"", ">PerMonitorV2</dpiAwareness>",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
}

TEST(FerroLockResources, IconHasSevenSizesThatTheSystemCanLoad)
{
    const Module module;
    ASSERT_NE(module.handle, nullptr);
#pragma pack(push, 2)
    // Must match the stored layout of 14 bytes. Without the packing above, the compiler would pad
    // the struct to 16 bytes and every entry after the first would be read from the wrong place.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string group = module.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
    ASSERT_GE(group.size(), 6u);
    // The group starts with a header of three WORDs, the third of which is the number of images.
    // Seven images make 6 + 7 * 14 = 104 bytes.
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const GroupEntry*>(group.data() + 6 + i * sizeof(GroupEntry));
        // The width is stored in one byte, which cannot hold 256, so the format writes 0 for it.
        const int side = entry->width == 0 ? 256 : entry->width;
        sizes.push_back(side);
        // Each image is there and the system makes an icon of that size from it.
        std::string image = module.resource(RT_ICON, MAKEINTRESOURCEW(entry->id));
        ASSERT_EQ(image.size(), entry->bytes) << side;
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()),
                                              TRUE, 0x00030000, side, side, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << side;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        // An icon without a colour bitmap has only its mask, so the width is then taken from that.
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, side);
        // GetIconInfo creates both bitmaps for the caller, so they have to be deleted separately
        // from the icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    // The order of the images in the group does not matter, but an extra, missing or repeated size
    // fails the comparison.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace

// A console of its own, so that ferro_lock.exe has a parent console to attach
// to and its output can be read back from the screen buffer.
int main(int argc, char** argv)
{
    // A process can have only one console, and AllocConsole fails while one is attached, so any
    // inherited console has to go first.
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "host_wine_tests: no console could be allocated\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
