// The Linux stand-in for the Windows services, over Qt.
//
// A window is a top-level QWidget (HostFrame) whose Qt events reach the
// host's window procedure as the matching Win32 messages: closing sends the
// close message (whose default is to destroy the window), resizing the size
// message, activation, font, theme and screen changes likewise. Monitors are
// QScreens. The message loop is Qt's event loop; the quit message is a queued
// QCoreApplication::exit. SIGTERM and SIGINT close the windows like the user.
#pragma once

#include "platform/Platform.h"

#include <QApplication>

#include <map>
#include <memory>

namespace ferro::host {

class HostFrame;

class QtPlatform final : public Platform {
public:
    // Creates the QApplication unless one exists; it must outlive every
    // window and the engine.
    QtPlatform(int& argc, char** argv);
    ~QtPlatform() override;

    FERRO_PLATFORM_SERVICES_OVERRIDE

    // Sends message to the window's procedure, as the system does on Windows.
    std::intptr_t send(HostFrame* frame, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

private:
    void watchTerminationSignals();

    std::unique_ptr<QApplication> m_application;
    // The arguments as the system gave them (bytes), once the application
    // object has taken its own options out; unset when it existed before.
    int* m_argc = nullptr;
    char** m_argv = nullptr;
    std::map<std::string, WindowClass> m_classes;
};

// The desktop's colour scheme as the "AppsUseLightTheme" value: 1 light,
// 0 dark, nothing when the desktop does not say.
std::optional<std::uint32_t> desktopLightThemeValue();

}  // namespace ferro::host
