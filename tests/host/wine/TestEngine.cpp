// A Win32 stand-in for the engine's embedding layer and the two plug-ins,
// linked into ferro_lock.exe for the Wine tests only. Its view is a child window
// holding two text fields; everything the host asks of it, and what the window
// looks like at each step, is written line by line to the file named by
// FERRO_TEST_ENGINE_LOG. FERRO_TEST_ENGINE_SCRIPT lists, separated by ';', how
// it misbehaves (refuse-window, refuse-controller, no-view) and the steps it
// plays on the window after the first frame.
#include "ferro/engine/Embedding.h"
#include "ferro/plugins/SecureStoragePlugin.h"
#include "ferro/plugins/UrlOpenerPlugin.h"
#include "WineTestSupport.h"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

namespace ferro::engine {

// The registrar a plug-in receives: here only its name, so the log shows which
// registrar went to which plug-in.
class PluginRegistrar {
public:
    // Explicit, yet try_emplace can still build a registrar in place from nothing more than the
    // plug-in name.
    explicit PluginRegistrar(std::string name) : name(std::move(name)) {}
    std::string name;
};

}  // namespace ferro::engine

namespace {

using namespace ferro::engine;
using ferro::testing::wine::hex;
using ferro::testing::wine::readConsoleScreen;
using ferro::testing::wine::utf8;

// The view posts this to itself to draw a frame. It lies in the WM_APP range, which Windows leaves
// to applications, and must differ from kHandledProbe, which goes to the host's window instead.
constexpr UINT kFrameMessage = WM_APP + 100;
constexpr UINT kHandledProbe = WM_APP + 1;  // the controller answers this one itself
constexpr LRESULT kHandledResult = 4242;
constexpr UINT_PTR kStepTimer = 1;
constexpr UINT kStepDelayMs = 300;
// Must equal the class name the host registers. The refusal hook, the class line in recordWindow
// and the exit check all find the host's window or class by it.
constexpr wchar_t kHostClass[] = L"FERROLOCK_HOST_WINDOW";
constexpr wchar_t kViewClass[] = L"FerroTestView";
constexpr wchar_t kOtherClass[] = L"FerroTestOther";
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::wstring environment(const wchar_t* name)
{
    // GetEnvironmentVariableW returns the length without the terminator on success, but the needed
    // size when the buffer is too small. A value of 4096 characters or more therefore comes back
    // empty, just like an unset variable.
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// Written with the system's own calls: the host reopens the C runtime's
// standard streams, and the log must not depend on them.
HANDLE g_log = INVALID_HANDLE_VALUE;

// Does nothing until Startup has opened the log, so callers never check for it. Line and newline
// go out in one WriteFile call, with no buffer that could be lost at exit.
void record(const std::string& line)
{
    if (g_log == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(g_log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Gives position and size, not the two corners: a RECT of 100,120,1540,980 becomes
// "100,120,1440x860".
std::string rectText(const RECT& rect)
{
    std::ostringstream out;
    out << rect.left << ',' << rect.top << ',' << rect.right - rect.left << 'x' << rect.bottom - rect.top;
    return out.str();
}

struct Script {
    bool refuseWindow = false;
    bool refuseController = false;
    bool noView = false;
    // Consumed from the front by nextStep, one per timer tick; an empty queue ends the play.
    std::deque<std::string> steps;
};

Script g_script;

// Splits on ';' and drops empty items, so a trailing separator is harmless. "no-view;window;close"
// sets noView and queues "window" and "close". Names must match exactly: a misspelt flag is queued
// as a step and later logged as unknown.
Script readScript()
{
    Script script;
    std::istringstream in(utf8(environment(L"FERRO_TEST_ENGINE_SCRIPT")));
    std::string item;
    while (std::getline(in, item, ';')) {
        if (item == "refuse-window")
            script.refuseWindow = true;
        else if (item == "refuse-controller")
            script.refuseController = true;
        else if (item == "no-view")
            script.noView = true;
        else if (!item.empty())
            script.steps.push_back(item);
    }
    return script;
}

// The buffer starts zeroed, so a failed lookup yields an empty string.
std::wstring className(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The host's DWM attribute call goes through its import table; the entry is
// pointed here so that the call is logged before it reaches Wine's dwmapi.
using DwmSetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
DwmSetAttribute g_realDwmSetAttribute = nullptr;

// The value is read only when the size is that of a BOOL, since nothing else is known about what
// data points to. The call then goes on with its arguments unchanged, and the caller gets the real
// result.
HRESULT WINAPI recordDwmAttribute(HWND window, DWORD attribute, LPCVOID data, DWORD size)
{
    std::ostringstream line;
    line << "dwm-attribute " << attribute << " size=" << size;
    if (size == sizeof(BOOL))
        line << " value=" << *static_cast<const BOOL*>(data);
    line << " window=" << utf8(className(window));
    record(line.str());
    return g_realDwmSetAttribute(window, attribute, data, size);
}

// The host's console set-up reopens the C streams; each try and fallback is
// logged with its outcome.
using Freopen = FILE* (*)(const char*, const char*, FILE*);
using Dup2 = int (*)(int, int);
Freopen g_realFreopen = nullptr;
Dup2 g_realDup2 = nullptr;

FILE* recordFreopen(const char* path, const char* mode, FILE* stream)
{
    // The real call comes first so that its outcome can go on the same line. Logging straight
    // afterwards works even if the stream is now unusable, because record does not use it.
    FILE* result = g_realFreopen(path, mode, stream);
    record(std::string("freopen ") + path + " " + mode + " " +
           (stream == stdout       ? "stdout"
                : stream == stderr ? "stderr"
                                   : "other") +
           " -> " + (result ? "ok" : "failed"));
    return result;
}

int recordDup2(int from, int to)
{
    const int result = g_realDup2(from, to);
    record("_dup2 " + std::to_string(from) + " " + std::to_string(to) + " -> " + std::to_string(result));
    return result;
}

// The host looks EnableNonClientDpiScaling up by name; the function it gets
// logs the window it is called for.
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using EnableScaling = BOOL(WINAPI*)(HWND);
GetProcAddressFunction g_realGetProcAddress = nullptr;
EnableScaling g_realEnableScaling = nullptr;

// Relies on g_realEnableScaling, which recordGetProcAddress fills before it hands out this
// function's address.
BOOL WINAPI recordEnableScaling(HWND window)
{
    const BOOL result = g_realEnableScaling(window);
    record("EnableNonClientDpiScaling window=" + utf8(className(window)));
    return result;
}

// Passes every lookup through, but swaps the answer for the one function of interest. A failed
// lookup is logged as missing and stays null, so the host still sees that the function is absent.
FARPROC WINAPI recordGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = g_realGetProcAddress(module, name);
    // A name whose high word is zero is an ordinal, not a pointer. This test must come before
    // strcmp, which would otherwise read from an invalid address.
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0 || std::strcmp(name, "EnableNonClientDpiScaling") != 0)
        return found;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring file(path);
    // Keeps only the file name, so the log does not depend on the system folder. Without a
    // separator find_last_of returns npos, and adding 1 wraps to 0, which keeps the whole string.
    file = file.substr(file.find_last_of(L"\\/") + 1);
    CharLowerW(file.data());
    record("lookup EnableNonClientDpiScaling in " + utf8(file) + (found ? " found" : " missing"));
    if (!found)
        return nullptr;
    g_realEnableScaling = reinterpret_cast<EnableScaling>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&recordEnableScaling));
}

// Redirects one function in the executable's own import table and returns the previous address
// through original. Only calls made through that table are caught; calls from other modules are
// not. Returns false, leaving original untouched, when the executable does not import the function
// by name from that DLL.
bool hookImport(const char* dll, const char* function, void* replacement, void** original)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* imports = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    // The descriptor array has no count; an entry with a zero Name ends it. A DLL may have more
    // than one descriptor, so the search goes on when a matching one lacks the function.
    for (; imports->Name; ++imports) {
        if (_stricmp(reinterpret_cast<const char*>(base + imports->Name), dll) != 0)
            continue;
        // Two parallel arrays: the loader has overwritten FirstThunk with addresses, so the names
        // can only be read from OriginalFirstThunk. Both pointers must advance together, or the
        // wrong slot would be patched.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imports->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name, and its value must not be taken for an offset
            // to one.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0)
                continue;
            // The import table may lie in read-only memory, so the slot is made writable for the
            // swap and its former protection is put back afterwards.
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
            *original = reinterpret_cast<void*>(slots->u1.Function);
            // The old address is saved before the slot changes, so the replacement can never run
            // without a function to forward to.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
            return true;
        }
    }
    return false;
}

// Makes the system refuse the host's top-level window.
LRESULT CALLBACK refuseHostWindow(int code, WPARAM wparam, LPARAM lparam)
{
    // At this point wparam is the new window, which already has its class, and a nonzero return
    // makes the system destroy it and CreateWindowExW return null. Windows with a parent or of
    // another class pass, so only the host's own top-level window is hit.
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
        if (!create->hwndParent && className(reinterpret_cast<HWND>(wparam)) == kHostClass) {
            record("window refused by the system");
            return 1;
        }
    }
    // The first argument may be null because CallNextHookEx ignores it.
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Whether this process has a console, and whether text written to standard
// error through C and C++ lands on it.
std::string consoleState()
{
    // CONOUT$ names the console's active screen buffer even when the standard handles are
    // redirected, so opening it fails only for want of a usable console, not because of the state
    // of the C streams.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return "none";
    CloseHandle(console);
    return "present";
}

std::string probeConsole()
{
    // Both writes are flushed before the screen is read, or the text might not be there yet.
    // Neither probe text contains the other, so each search answers for its own stream.
    std::fputs("stderr-probe\n", stderr);
    std::fflush(stderr);
    std::cerr << "cerr-probe" << std::endl;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return "no-console";
    const std::wstring text = readConsoleScreen(console);
    std::string result;
    result += text.find(L"stderr-probe") != std::wstring::npos ? "stderr=yes" : "stderr=no";
    result += text.find(L"cerr-probe") != std::wstring::npos ? " cerr=yes" : " cerr=no";
    return result;
}

// Its constructor does the whole set-up during static initialisation, so that the log, the script
// and the import hooks are ready before the host's entry point runs.
struct Startup {
    Startup()
    {
        // Without this variable g_log stays invalid and nothing is logged. The file is opened for
        // appending, so earlier lines are kept, and shared for reading, so it can be read while
        // the program runs.
        const std::wstring path = environment(L"FERRO_TEST_ENGINE_LOG");
        if (!path.empty())
            g_log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        g_script = readScript();
        hookImport("dwmapi.dll", "DwmSetWindowAttribute", reinterpret_cast<void*>(&recordDwmAttribute),
                   reinterpret_cast<void**>(&g_realDwmSetAttribute));
        hookImport("msvcrt.dll", "freopen", reinterpret_cast<void*>(&recordFreopen),
                   reinterpret_cast<void**>(&g_realFreopen));
        hookImport("msvcrt.dll", "_dup2", reinterpret_cast<void*>(&recordDup2), reinterpret_cast<void**>(&g_realDup2));
        hookImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&recordGetProcAddress),
                   reinterpret_cast<void**>(&g_realGetProcAddress));
        // The hook covers only the thread that runs static initialisation, so the host has to
        // create its window on that same thread. A hook procedure inside the process needs no
        // module handle.
        if (g_script.refuseWindow)
            SetWindowsHookExW(WH_CBT, &refuseHostWindow, nullptr, GetCurrentThreadId());
        // Exit handlers run in reverse order of registration. Registered this early, this one runs
        // after the handlers and static destructors set up later, and so sees what the host has
        // left behind.
        std::atexit([] {
            WNDCLASSEXW info{};
            info.cbSize = sizeof(info);
            const bool registered = GetClassInfoExW(GetModuleHandleW(nullptr), kHostClass, &info) != 0;
            record(registered ? "exit class-registered" : "exit class-unregistered");
            // S_OK means the host had left the apartment before returning.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            record(com == S_OK ? "exit com-uninitialized" : "exit com-still-initialized");
            // S_FALSE counts as success too, and each successful CoInitializeEx needs its own
            // CoUninitialize.
            if (SUCCEEDED(com))
                CoUninitialize();
        });
    }
};

// Must stay below g_log, g_script and the saved function pointers. Objects in one source file are
// initialised from top to bottom, so placed earlier, its work could be overwritten by their own
// initialisers.
Startup g_startup;

class TestEngine final : public Engine {
public:
    ~TestEngine() override { record("engine destroyed"); }
    void reloadSystemFonts() override { record("reloadSystemFonts"); }
};

class TestViewController;
// Lets the static window procedure find its object. There is room for one live controller at a
// time.
TestViewController* g_controller = nullptr;

class TestViewController final : public ViewController {
public:
    TestViewController(int width, int height, std::unique_ptr<Engine> engine, bool withView)
        : m_engine(std::move(engine))
    {
        // Set before the view is created. Messages that arrive during creation still go to
        // DefWindowProcW, because m_view is null until CreateWindowExW returns.
        g_controller = this;
        // The controller still owns the engine in this case, but viewWindow() returns null and no
        // window exists.
        if (!withView)
            return;
        registerClasses();
        // Like a real engine's view: a child window that waits to be adopted.
        m_view = CreateWindowExW(0, kViewClass, L"view", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height,
                                 HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        // The edit fields are children of the view, so their focus notifications reach
        // viewProcedure as WM_COMMAND.
        m_fieldA = CreateWindowExW(0, L"EDIT", L"a", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 200, 24, m_view,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        m_fieldB = CreateWindowExW(0, L"EDIT", L"b", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 50, 200, 24, m_view,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    }

    ~TestViewController() override
    {
        // This window has no parent, so nothing else takes it down along with the host.
        if (m_other)
            DestroyWindow(m_other);
        // Destroying the host's window destroys its children as well, so an adopted view may
        // already be gone by now.
        if (m_view && IsWindow(m_view))
            DestroyWindow(m_view);
        g_controller = nullptr;
        record("controller destroyed");
        // Released after the line above, so the log shows the controller's end before the
        // engine's.
        m_engine.reset();
    }

    Engine* engine() override { return m_engine.get(); }
    NativeHandle viewWindow() override { return m_view; }

    PluginRegistrar* registrar(const std::string& pluginName) override
    {
        record("registrar " + pluginName);
        // The same name gets the same registrar again. Map nodes do not move when others are
        // added, so the returned pointer stays valid as long as the controller lives.
        return &m_registrars.try_emplace(pluginName, pluginName).first->second;
    }

    // Holds a single callback: a second call before the next frame replaces the first.
    void setNextFrameCallback(std::function<void()> callback) override
    {
        record("setNextFrameCallback");
        m_nextFrame = std::move(callback);
    }

    // Posted, not sent, so the frame is drawn once the message loop runs and never inside this
    // call. Without a view the request is only logged.
    void forceRedraw() override
    {
        record("forceRedraw");
        if (m_view)
            PostMessageW(m_view, kFrameMessage, 0, 0);
    }

    // A value means the message is dealt with and is its result; nullopt means it is not. A font
    // change is logged but left unanswered.
    std::optional<std::intptr_t> handleTopLevelWindowMessage(NativeHandle, std::uint32_t message, std::uintptr_t,
                                                             std::intptr_t) override
    {
        if (message == kHandledProbe) {
            record("controller handled probe");
            return kHandledResult;
        }
        if (message == WM_FONTCHANGE)
            record("controller offered font change");
        return std::nullopt;
    }

private:
    static void registerClasses()
    {
        // Registering a class name twice in one process fails, so later controllers reuse the
        // first registration.
        static bool done = false;
        if (done)
            return;
        done = true;
        WNDCLASSW view{};
        view.lpfnWndProc = &TestViewController::viewProcedure;
        view.hInstance = GetModuleHandleW(nullptr);
        view.lpszClassName = kViewClass;
        view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassW(&view);
        WNDCLASSW other = view;
        other.lpfnWndProc = &DefWindowProcW;
        other.lpszClassName = kOtherClass;
        RegisterClassW(&other);
    }

    // Null is ruled out first; otherwise it would match a member not yet set, such as m_other
    // before the "other" step.
    std::string name(HWND window) const
    {
        if (!window)
            return "none";
        if (window == m_view)
            return "view";
        if (window == m_fieldA)
            return "field-a";
        if (window == m_fieldB)
            return "field-b";
        if (window == m_other)
            return "other";
        if (window == GetParent(m_view))
            return "host";
        return "unknown";
    }

    // Gives the host's window only once the host has adopted the view.
    HWND host() const { return GetParent(m_view); }

    static LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        TestViewController* self = g_controller;
        // Also covers the time after the destructor has cleared g_controller, when no object is
        // left to act on.
        if (!self || window != self->m_view)
            return DefWindowProcW(window, message, wparam, lparam);
        switch (message) {
        case kFrameMessage:
            self->drawFrame();
            return 0;
        case WM_TIMER:
            if (wparam == kStepTimer)
                self->nextStep();
            return 0;
        case WM_SETFOCUS:
            // A real engine puts the focus back on the widget that had it.
            record("view got focus");
            SetFocus(self->m_lastField ? self->m_lastField : self->m_fieldA);
            return 0;
        // The notification code is in the high word and the field's handle in lparam. Remembering
        // it here is what lets WM_SETFOCUS return to field B after the "focus-b" step.
        case WM_COMMAND:
            if (HIWORD(wparam) == EN_SETFOCUS)
                self->m_lastField = reinterpret_cast<HWND>(lparam);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    // Visibility is logged on both sides of the callback, which shows whether the window was
    // already up before the first frame or appeared because of it.
    void drawFrame()
    {
        record(std::string("frame drawn, window visible=") + (IsWindowVisible(host()) ? "1" : "0"));
        // The callback is taken out before it runs, so it fires once, and a new one set from
        // inside it is kept for the next frame.
        if (auto callback = std::exchange(m_nextFrame, nullptr)) {
            callback();
            record(std::string("after next-frame callback, window visible=") + (IsWindowVisible(host()) ? "1" : "0"));
        }
        // Later frames must not restart the timer, as that would put off the next step.
        if (!m_started) {
            m_started = true;
            SetTimer(m_view, kStepTimer, kStepDelayMs, nullptr);
        }
    }

    // One step runs per tick, which lets the message loop handle the effects of each before the
    // next. The timer is stopped on the first tick that finds the queue empty.
    void nextStep()
    {
        if (g_script.steps.empty()) {
            KillTimer(m_view, kStepTimer);
            return;
        }
        // Copied because pop_front destroys the original, and removed before it runs so that it
        // cannot be played twice.
        const std::string step = g_script.steps.front();
        g_script.steps.pop_front();
        runStep(step);
    }

    void runStep(const std::string& step);
    void recordWindow();

    std::unique_ptr<Engine> m_engine;
    HWND m_view = nullptr;
    HWND m_fieldA = nullptr;
    HWND m_fieldB = nullptr;
    // Null until a field first gets the focus; field A stands in until then.
    HWND m_lastField = nullptr;
    HWND m_other = nullptr;
    std::map<std::string, PluginRegistrar> m_registrars;
    std::function<void()> m_nextFrame;
    bool m_started = false;
};

// Mapping from a null window means from screen coordinates, and 2 treats the RECT as two points.
// With the parent's client area at 108,150, a child at 118,160 on screen comes out at 10,10.
RECT childRectInParent(HWND child)
{
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Only logs and changes nothing, so it can be played at any point once the view has a parent.
void TestViewController::recordWindow()
{
    const HWND top = host();
    RECT frame{}, client{};
    GetWindowRect(top, &frame);
    GetClientRect(top, &client);
    wchar_t title[64] = {};
    GetWindowTextW(top, title, 64);
    std::ostringstream line;
    line << "window frame=" << rectText(frame) << " client=" << rectText(client)
         << " view=" << rectText(childRectInParent(m_view)) << " title=" << utf8(title)
         << " class=" << utf8(className(top));
    record(line.str());

    const LONG_PTR style = GetWindowLongPtrW(top, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(top, GWL_EXSTYLE);
    std::ostringstream styles;
    // WS_OVERLAPPEDWINDOW is several bits, so the whole mask must match. WS_EX_WINDOWEDGE is left
    // out because the system adds it to framed windows by itself.
    styles << "styles overlapped=" << ((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW)
           << " child-or-popup=" << ((style & (WS_CHILD | WS_POPUP)) != 0) << " extended=" << std::hex
           << (exStyle & ~WS_EX_WINDOWEDGE) << std::dec << " owner=" << (GetWindow(top, GW_OWNER) != nullptr)
           << " menu=" << (GetMenu(top) != nullptr);
    record(styles.str());

    // Zeroed first, so that if the class is not found each of the flags below prints as 0.
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    GetClassInfoExW(GetModuleHandleW(nullptr), kHostClass, &info);
    std::ostringstream classLine;
    // Handles can be compared directly because LoadIconW and LoadCursorW return the same shared
    // handle for the same resource. The icon is also checked for null, so that two failed loads do
    // not count as a match.
    classLine << "class redraw=" << ((info.style & (CS_HREDRAW | CS_VREDRAW)) == (CS_HREDRAW | CS_VREDRAW))
              << " icon101="
              << (info.hIcon && info.hIcon == LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)))
              << " arrow=" << (info.hCursor == LoadCursorW(nullptr, IDC_ARROW))
              << " brush=" << (info.hbrBackground != nullptr);
    record(classLine.str());
    record("view parent=" + name(GetParent(m_view)) + " focus=" + name(GetFocus()));
    // Logged as the enumeration's number: 0 is unaware, 1 system aware, 2 per-monitor aware.
    const DPI_AWARENESS awareness = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
    record("dpi-awareness " + std::to_string(static_cast<int>(awareness)) +
           " window-dpi=" + std::to_string(GetDpiForWindow(top)));
}

void TestViewController::runStep(const std::string& step)
{
    const HWND top = host();
    if (step == "window") {
        recordWindow();
    } else if (step == "resize") {
        // 1000x600 is the outer frame, so the client area is smaller. Position, stacking order and
        // activation stay as they are.
        SetWindowPos(top, nullptr, 0, 0, 1000, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(top, &client);
        record("resized client=" + rectText(client) + " view=" + rectText(childRectInParent(m_view)));
    } else if (step == "dpi") {
        // Written as origin plus size: a host that takes the suggestion logs
        // frame=100,120,1440x860. The 144 in the message is 150% of the usual 96. SendMessageW
        // returns only after the host has handled it, so the rectangles below show the outcome.
        RECT suggested{100, 120, 100 + 1440, 120 + 860};
        SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        RECT frame{}, client{};
        GetWindowRect(top, &frame);
        GetClientRect(top, &client);
        record("dpi-changed frame=" + rectText(frame) + " client=" + rectText(client) +
               " view=" + rectText(childRectInParent(m_view)) + " z-top=" + (GetForegroundWindow() == top ? "1" : "0"));
    } else if (step == "font") {
        SendMessageW(top, WM_FONTCHANGE, 0, 0);
    } else if (step == "handled") {
        // The result is 4242 only if the host passes the message to the controller and returns its
        // answer.
        const LRESULT result = SendMessageW(top, kHandledProbe, 0, 0);
        record("probe result " + std::to_string(result));
    } else if (step.rfind("theme=", 0) == 0) {
        // "none" deletes the value, as on a system where it was never set. Otherwise it must be a
        // number, as stoul throws on other text: "theme=0" stores 0 for dark apps, "theme=1"
        // stores 1 for light.
        const std::string value = step.substr(6);
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (value == "none") {
            RegDeleteValueW(key, L"AppsUseLightTheme");
        } else {
            const DWORD light = static_cast<DWORD>(std::stoul(value));
            RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light),
                           sizeof(light));
        }
        RegCloseKey(key);
        record("theme set " + value);
        // Writing to the registry sends no message to windows, so the host is told of the change
        // here.
        SendMessageW(top, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    } else if (step == "focus-b") {
        SetFocus(m_fieldB);
        record("focus-b focus=" + name(GetFocus()));
    } else if (step == "other") {
        // A second top-level window in the same process takes activation from the host, so that
        // the "host" and "state" steps can show where the focus goes on return.
        m_other = CreateWindowExW(0, kOtherClass, L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 400, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(m_other);
        SetActiveWindow(m_other);
    } else if (step == "host") {
        SetForegroundWindow(top);
        SetActiveWindow(top);
    } else if (step == "state") {
        record("state active=" + name(GetActiveWindow()) + " focus=" + name(GetFocus()));
    } else if (step == "console") {
        record("console-probe " + probeConsole());
    } else if (step == "close") {
        record("closing");
        // Posted so that this step returns first; sent directly, it could destroy the view while
        // its own timer message is still being handled.
        PostMessageW(top, WM_CLOSE, 0, 0);
    } else {
        record("unknown step " + step);
    }
}

class TestEmbedding final : public Embedding {
public:
    std::unique_ptr<Engine> createEngine(const EngineProject& project) override
    {
        // Initialising COM again reveals what the host did: S_FALSE means this thread is already
        // in a single-threaded apartment, RPC_E_CHANGED_MODE that it has the other model, and S_OK
        // that nothing had been set up.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        record(com == S_FALSE                  ? "com single-threaded"
                   : com == RPC_E_CHANGED_MODE ? "com multi-threaded"
                                               : "com not-initialized");
        // Undoes only a successful call. After RPC_E_CHANGED_MODE, uninitialising would take away
        // the host's own reference.
        if (SUCCEEDED(com))
            CoUninitialize();
        record("console " + consoleState());
        record("project data=" + project.dataFolder + " assets=" + project.assetsFolder + " icu=" +
               project.icuDataPath + " app=" + project.appLibraryPath + " entry=[" + project.entryPoint + "]");
        record("arguments " + std::to_string(project.entryPointArguments.size()));
        for (const std::string& argument : project.entryPointArguments)
            record("argument " + hex(argument));
        return std::make_unique<TestEngine>();
    }

    std::unique_ptr<ViewController> createViewController(int width, int height, std::unique_ptr<Engine> engine) override
    {
        record("createViewController " + std::to_string(width) + "x" + std::to_string(height));
        // Returning here drops the engine passed in, so "engine destroyed" follows in the log.
        if (g_script.refuseController)
            return nullptr;
        return std::make_unique<TestViewController>(width, height, std::move(engine), !g_script.noView);
    }

    int monitorDpi(MonitorHandle monitor) override
    {
        UINT x = 0, y = 0;
        // Falls back to 96, the DPI of an unscaled display, so the host always gets a usable
        // number to scale by.
        if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y)))
            x = 96;
        record("monitorDpi " + std::to_string(x));
        return static_cast<int>(x);
    }

    void rebindOutputStreams() override { record("rebindOutputStreams"); }
};

}  // namespace

namespace ferro::engine {

// The host's entry point asks for the product's engine by this name.
Embedding& qtEmbedding()
{
    // Built on the first call; every later call returns the same object.
    static TestEmbedding embedding;
    return embedding;
}

}  // namespace ferro::engine

// Accepts null and logs it as such, so a host that passes no registrar shows up in the log instead
// of crashing here.
extern "C" void ferro_secure_storage_register(ferro::engine::PluginRegistrar* registrar)
{
    record("plugin secure_storage got " + (registrar ? registrar->name : std::string("null")));
}

extern "C" void ferro_url_opener_register(ferro::engine::PluginRegistrar* registrar)
{
    record("plugin url_opener got " + (registrar ? registrar->name : std::string("null")));
}
