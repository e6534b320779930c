// The Linux stand-in for the Windows services: Qt windows whose events reach
// the host as the matching Win32 messages.
#include "platform/QtPlatform.h"

#include "ferro/engine/ArgumentText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHost, "ferro.host", QtWarningMsg)

namespace ferro::host {

// A top-level window of the stand-in. Qt events become Win32 messages.
class HostFrame final : public QWidget {
public:
    HostFrame(QtPlatform& platform, WindowProcedure procedure) : m_platform(platform), m_procedure(procedure)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    WindowProcedure procedure() const { return m_procedure; }
    void* userData = nullptr;
    bool destroyed = false;

    void watchScreen()
    {
        // DPI changes follow the screen the window is on.
        QWindow* window = windowHandle();
        if (!window)
            return;
        m_dpi = std::lround(window->screen()->logicalDotsPerInch());
        connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
            if (!screen)
                return;
            const long dpi = std::lround(screen->logicalDotsPerInch());
            if (dpi == m_dpi || m_dpi <= 0)
                return;
            const double ratio = static_cast<double>(dpi) / m_dpi;
            m_dpi = dpi;
            const QRect now = frameGeometry();
            Rect suggested{now.x(), now.y(), now.x() + static_cast<int>(now.width() * ratio),
                           now.y() + static_cast<int>(now.height() * ratio)};
            const std::uintptr_t dpiWord = (static_cast<std::uintptr_t>(dpi) << 16) | dpi;
            m_platform.send(this, message::kDpiChanged, dpiWord, reinterpret_cast<std::intptr_t>(&suggested));
        });
    }

protected:
    bool event(QEvent* event) override
    {
        if (destroyed)
            return QWidget::event(event);
        switch (event->type()) {
        case QEvent::Close:
            // Windows closes through the close message; its default destroys.
            event->ignore();
            m_platform.send(this, message::kClose, 0, 0);
            return true;
        case QEvent::Resize: {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            QWidget::event(event);
            m_platform.send(this, message::kSize, 0, (static_cast<std::intptr_t>(size.height()) << 16) | size.width());
            return true;
        }
        case QEvent::WindowActivate:
            QWidget::event(event);
            m_platform.send(this, message::kActivate, 1, 0);
            return true;
        case QEvent::ThemeChange:
        case QEvent::ApplicationPaletteChange:
            QWidget::event(event);
            m_platform.send(this, message::kColorizationColorChanged, 0, 0);
            return true;
        default:
            return QWidget::event(event);
        }
    }

private:
    QtPlatform& m_platform;
    WindowProcedure m_procedure;
    long m_dpi = 0;
};

namespace {

// The window is a plain QWidget to Qt, which assistive technology would hear
// as a filler: it is the application's frame, named by its title.
QAccessibleInterface* accessibleHostFrame(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget") && dynamic_cast<HostFrame*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

namespace {

HostFrame* frameOf(WindowHandle window)
{
    return static_cast<HostFrame*>(window);
}

// Every frame the stand-in created, guarded: handling a message to one window
// may delete other windows. A registry instead of a scan of the top-level
// widgets, whose list also holds widgets of the application that are being
// torn down while the view goes away.
QList<QPointer<HostFrame>>& frameRegistry()
{
    static QList<QPointer<HostFrame>> frames;
    return frames;
}

QList<QPointer<HostFrame>> liveFrames()
{
    QList<QPointer<HostFrame>>& registry = frameRegistry();
    registry.removeAll(QPointer<HostFrame>());
    QList<QPointer<HostFrame>> frames;
    for (const QPointer<HostFrame>& frame : registry)
        if (frame && !frame->destroyed)
            frames << frame;
    return frames;
}

// The write end of the pipe that turns a termination signal into a close.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

QtPlatform::QtPlatform(int& argc, char** argv)
{
    // A test may run the host inside its own application object.
    if (!QCoreApplication::instance()) {
        m_application = std::make_unique<QApplication>(argc, argv);
        m_argc = &argc;
        m_argv = argv;
    }
    // Only the quit message ends the loop, as on Windows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ferrolock"));
    static const bool accessible = [] {
        QAccessible::installFactory(&accessibleHostFrame);
        return true;
    }();
    (void)accessible;
    // The installed desktop entry (packaging/), so docks and Wayland
    // compositors show the launcher's icon and name for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.orvane.Ferrolock"));
    watchTerminationSignals();
    QObject::connect(qApp, &QGuiApplication::fontDatabaseChanged, qApp, [this] {
        for (const QPointer<HostFrame>& frame : liveFrames())
            if (frame && !frame->destroyed)
                send(frame, message::kFontChange, 0, 0);
    });
}

QtPlatform::~QtPlatform() = default;

void QtPlatform::watchTerminationSignals()
{
    static QPointer<QSocketNotifier> notifier;
    if (notifier)
        return;
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        qCInfo(lcHost) << "termination signal: closing the windows";
        for (const QPointer<HostFrame>& frame : liveFrames())
            if (frame && !frame->destroyed)
                frame->close();
    });
    std::signal(SIGTERM, onTerminationSignal);
    std::signal(SIGINT, onTerminationSignal);
}

// A Linux process already shares its parent's terminal (if any) on its
// standard streams: there is nothing to attach or redirect.
bool QtPlatform::attachParentConsole()
{
    return false;
}

bool QtPlatform::debuggerPresent()
{
    return false;
}

bool QtPlatform::allocateConsole()
{
    return false;
}

void QtPlatform::redirectStandardStreamsToConsole()
{
    std::ios::sync_with_stdio(true);
}

// No COM on Linux.
bool QtPlatform::initializeCom()
{
    return true;
}

void QtPlatform::uninitializeCom() {}

std::optional<std::vector<std::u16string>> QtPlatform::commandLineArguments()
{
    // From the bytes, not from QCoreApplication::arguments(): that decodes
    // them for the locale and turns a name that is not UTF-8 into U+FFFD.
    QStringList texts;
    if (m_argc && m_argv) {
        for (int i = 0; i < *m_argc && m_argv[i]; ++i)
            texts << engine::argumentText(m_argv[i]);
    } else {
        texts = QCoreApplication::arguments();
    }
    std::vector<std::u16string> arguments;
    for (const QString& argument : texts)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(argument.utf16()),
                               static_cast<std::size_t>(argument.size()));
    return arguments;
}

bool QtPlatform::registerWindowClass(const WindowClass& windowClass)
{
    if (!windowClass.procedure || m_classes.count(windowClass.name))
        return false;
    m_classes[windowClass.name] = windowClass;
    return true;
}

bool QtPlatform::unregisterWindowClass(const std::string& name)
{
    m_classes.erase(name);
    return true;
}

MonitorHandle QtPlatform::monitorNearest(Point point)
{
    QScreen* nearest = QGuiApplication::screenAt(QPoint(point.x, point.y));
    if (!nearest)
        nearest = QGuiApplication::primaryScreen();
    return nearest;
}

WindowHandle QtPlatform::createWindow(const WindowCreation& creation)
{
    const auto found = m_classes.find(creation.className);
    if (found == m_classes.end())
        return nullptr;
    auto* frame = new HostFrame(*this, found->second.procedure);
    frameRegistry() << frame;
    frame->setObjectName(QStringLiteral("ferroHostWindow"));
    WindowCreation data = creation;
    send(frame, message::kNonClientCreate, 0, reinterpret_cast<std::intptr_t>(&data));

    frame->setWindowTitle(QString::fromStdString(creation.title));
    if (found->second.iconResource == 101)
        frame->setWindowIcon(QIcon(QStringLiteral(":/ferro_lock/icon.png")));
    frame->move(creation.origin.x, creation.origin.y);
    frame->resize(creation.width, creation.height);
    frame->winId();  // the native window exists from here on, still hidden
    frame->watchScreen();
    return frame;
}

void* QtPlatform::creationData(std::intptr_t lparam)
{
    return reinterpret_cast<const WindowCreation*>(lparam)->creationData;
}

Rect QtPlatform::suggestedRect(std::intptr_t lparam)
{
    return *reinterpret_cast<const Rect*>(lparam);
}

void QtPlatform::setUserData(WindowHandle window, void* data)
{
    frameOf(window)->userData = data;
}

void* QtPlatform::userData(WindowHandle window)
{
    return frameOf(window)->userData;
}

// Qt scales the whole window itself.
bool QtPlatform::enableNonClientDpiScaling(WindowHandle)
{
    return false;
}

std::intptr_t QtPlatform::defaultProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    if (message == message::kClose)
        destroyWindow(window);
    return 0;
}

void QtPlatform::destroyWindow(WindowHandle window)
{
    HostFrame* frame = frameOf(window);
    if (!frame || frame->destroyed)
        return;
    send(frame, message::kDestroy, 0, 0);
    frame->destroyed = true;
    frame->hide();
    frame->deleteLater();
}

Rect QtPlatform::clientRect(WindowHandle window)
{
    const QSize size = frameOf(window)->size();
    return {0, 0, size.width(), size.height()};
}

void QtPlatform::setParent(WindowHandle child, WindowHandle parent)
{
    auto* widget = static_cast<QWidget*>(child);
    widget->setParent(static_cast<QWidget*>(parent));
    widget->show();
}

void QtPlatform::moveWindow(WindowHandle window, const Rect& rect, bool repaint)
{
    auto* widget = static_cast<QWidget*>(window);
    widget->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    if (repaint)
        widget->update();
}

void QtPlatform::setWindowPosition(WindowHandle window, const Rect& rect)
{
    HostFrame* frame = frameOf(window);
    frame->move(rect.left, rect.top);
    frame->resize(rect.width(), rect.height());
}

void QtPlatform::setFocus(WindowHandle window)
{
    // As a native window does: the control inside that had the focus gets it
    // back, rather than the window itself (a typed password would otherwise
    // stop receiving keys after every switch of windows).
    auto* widget = static_cast<QWidget*>(window);
    QWidget* inner = widget->focusWidget();
    if (inner && inner != widget && widget->isAncestorOf(inner) && inner->isVisible() && inner->isEnabled())
        inner->setFocus(Qt::ActiveWindowFocusReason);
    else
        widget->setFocus(Qt::ActiveWindowFocusReason);
}

void QtPlatform::showNormal(WindowHandle window)
{
    frameOf(window)->showNormal();
}

std::optional<std::uint32_t> QtPlatform::appsUseLightTheme()
{
    return desktopLightThemeValue();
}

// Window managers draw their own decorations; the choice is kept on the window
// for whoever draws it.
void QtPlatform::setImmersiveDarkMode(WindowHandle window, bool dark)
{
    frameOf(window)->setProperty("ferroDarkTitleBar", dark);
    qCInfo(lcHost) << "title bar" << (dark ? "dark" : "light");
}

void QtPlatform::postQuitMessage(int exitCode)
{
    QMetaObject::invokeMethod(
        qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

int QtPlatform::runMessageLoop()
{
    return QApplication::exec();
}

void QtPlatform::writeStandardOutput(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void QtPlatform::writeStandardError(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void QtPlatform::log(std::string_view text)
{
    qCInfo(lcHost).noquote() << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::intptr_t QtPlatform::send(HostFrame* frame, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)
{
    return frame->procedure()(*this, frame, message, wparam, lparam);
}

}  // namespace ferro::host
