// The real Windows services of the host.
#pragma once

#include "platform/Platform.h"

#include <windows.h>

namespace ferro::host {

// Provides the Platform services on Win32, with a static trampoline as the message entry, since a
// non-static member function cannot have the window procedure signature.
class Win32Platform final : public Platform {
public:
    explicit Win32Platform(HINSTANCE instance);
    ~Win32Platform() override;

    FERRO_PLATFORM_SERVICES_OVERRIDE

private:
    static LRESULT CALLBACK trampoline(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HINSTANCE m_instance;
    WindowProcedure m_procedure = nullptr;
};

}  // namespace ferro::host
