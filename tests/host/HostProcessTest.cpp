// The host on the Linux stand-in with the real engine and data/app.so: in
// this process (the user closes the window) and as the real ferro_lock
// program (first frame before showing, exit codes).
#include "HostMain.h"
#include "platform/QtPlatform.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace ferro::host {
namespace {

// QStringLiteral builds its data at compile time, so FERRO_BIN_DIR has to be defined as a string
// literal by the build.
const QString kBinDir = QStringLiteral(FERRO_BIN_DIR);

// One entry per message in the form "category: text". The test clears it before the run, and both
// the poll timer and the checks after runHost read it.
QStringList g_log;

// qInstallMessageHandler takes a plain function pointer, which cannot carry captures, so the
// messages go to a global. A message "first frame drawn" in category ferro.engine is stored as
// "ferro.engine: first frame drawn".
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_log << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
}

// topLevelWidgets also lists hidden widgets, so this finds the window before it is shown. It
// returns null while no such window exists.
QWidget* hostWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("ferroHostWindow"))
            return widget;
    return nullptr;
}

// A runtime folder of this test's own: the window of another test running at
// the same time is not this one's instance.
QString privateRuntimeFolder()
{
    // Static, so that each call gives the same path and the folder lasts until the process ends; a
    // plain local would delete it on return.
    static QTemporaryDir folder;
    return folder.path();
}

TEST(HostInProcessTest, OpensTheWindowOnTheFirstFrameAndReturnsZeroWhenClosed)
{
    g_log.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("ferro.*.info=true"));
    // Kept so that the handler can be put back once runHost returns.
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(privateRuntimeFolder()));
    // Declared before platform and therefore destroyed after it, so the arguments stay valid for
    // its whole life.
    int argc = 1;
    char name[] = "host_process_tests";
    char* argv[] = {name, nullptr};
    QtPlatform platform(argc, argv);

    bool sawHidden = false;
    bool checked = false;
    QTimer poll;
    poll.setInterval(1);
    // The timer fires only inside the event loop that runHost runs below, so this lambda is the
    // test's only way to see the window while the host is at work.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = hostWindow();
        if (!window || checked)
            return;
        // Proves that the window exists before it is shown; without at least one such tick the
        // sawHidden check after the run fails.
        if (!window->isVisible()) {
            sawHidden = true;
            return;
        }
        // Set first, so that a further tick before the loop ends does not repeat the checks.
        checked = true;
        // The window is visible at this point, so finding the line in the log already shows that
        // the frame came first.
        EXPECT_TRUE(g_log.contains(QStringLiteral("ferro.engine: first frame drawn")));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Ferrolock"));
        // Assistive technology hears the application's frame, not a filler.
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->role(), QAccessible::Window);
        EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Ferrolock"));
        // 96 DPI counts as scale 1. At 144 DPI the scale is 1.5, which gives an origin of 15,15
        // and a size of 1920x1080; the int casts cut off any fraction.
        const double scale = window->screen()->logicalDotsPerInch() / 96.0;
        // The frame sits at the origin; the size is the window's content, which
        // equals the outer size where the window manager draws no frame.
        EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(int(10 * scale), int(10 * scale)));
        EXPECT_EQ(window->size(), QSize(int(1280 * scale), int(720 * scale)));
        auto* view = window->findChild<QWidget*>(QStringLiteral("ferroEngineView"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->geometry(), window->rect());
        EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("appRoot")), nullptr);
        // Activation gives the focus back to the field that had it, not to
        // the view: typing goes on where it was.
        if (auto* field = view->findChild<QLineEdit*>(QStringLiteral("passwordField"))) {
            // sendEvent delivers the activation before it returns, so the check below sees its
            // effect without a window manager taking part. focusWidget reports the child the
            // window remembers as focused, even if the window itself is not active.
            field->setFocus();
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(window, &activate);
            EXPECT_EQ(window->focusWidget(), field);
        } else {
            ADD_FAILURE() << "no password field";
        }
        window->close();  // as the user does
    });
    poll.start();

    // Blocks until the lambda above has closed the window and the event loop has ended.
    const int exitCode = runHost(platform, engine::qtEmbedding(), {});
    // Capture ends here, so the "engine destroyed" line checked below must have been logged before
    // runHost returned.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(sawHidden);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(g_log.contains(QStringLiteral("ferro.engine: engine destroyed")));
    // The platform object is still alive here, so the class must have gone with the host's window
    // and not with the platform.
    EXPECT_FALSE(Win32Window::classRegistered());
}

// Starts from the environment of this process and overrides four variables. Qt may send its log to
// the system's log when standard error is not a terminal, so QT_FORCE_STDERR_LOGGING keeps the
// lines in the pipe the tests read.
QProcessEnvironment hostEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), privateRuntimeFolder());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ferro.*.info=true"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return environment;
}

TEST(HostProgramTest, BecomesVisibleAfterItsFirstFrameAndExitsZeroWhenClosed)
{
    QProcess host;
    host.setProcessEnvironment(hostEnvironment());
    // waitForReadyRead watches only the current read channel, so without this the loop below would
    // wait for standard output.
    host.setReadChannel(QProcess::StandardError);
    host.start(kBinDir + QStringLiteral("/ferro_lock"), {QStringLiteral("--no-such-file"), QStringLiteral("Grüße")});
    ASSERT_TRUE(host.waitForStarted());

    QString output;
    // Ends when the line has arrived, when the host has exited, or after 20 seconds without new
    // output. The text is accumulated because a line may arrive in pieces.
    while (!output.contains(QLatin1String("window shown after first frame")) && host.state() == QProcess::Running &&
           host.waitForReadyRead(20000))
        output += QString::fromUtf8(host.readAllStandardError());
    // Both positions are offsets into the same text and -1 when missing, so frame >= 0 and shown >
    // frame together prove that both lines are there and in order.
    const auto frame = output.indexOf(QLatin1String("ferro.engine: first frame drawn"));
    const auto shown = output.indexOf(QLatin1String("ferro.host: window shown after first frame"));
    ASSERT_GE(frame, 0) << output.toStdString();
    EXPECT_GT(shown, frame) << output.toStdString();

    // On Linux this sends SIGTERM, so the NormalExit below also shows that the host handled the
    // signal instead of being ended by it.
    host.terminate();  // a close request, like closing the window
    ASSERT_TRUE(host.waitForFinished(20000));
    output += QString::fromUtf8(host.readAllStandardError());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("ferro.engine: engine destroyed")));
}

// A copy of bin/ whose data folder lacks a loadable app.so.
TEST(HostProgramTest, HelpAndVersionPrintToStandardOutputAndExitZero)
{
    for (const auto& [option, expected] :
         {std::pair{"--help", "Usage:\n  ferro_lock [FILE...]\n"}, std::pair{"--version", "ferro_lock 1.0.4\n"}}) {
        // Without any display, as in a terminal over ssh.
        QProcessEnvironment environment = hostEnvironment();
        // Takes out the offscreen platform that hostEnvironment sets as well as the display
        // variables, so the option has to be answered before anything needs a display.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(kBinDir + QStringLiteral("/ferro_lock"), {QString::fromLatin1(option)});
        ASSERT_TRUE(host.waitForFinished(20000)) << option;
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0) << option;
        const QString printed = QString::fromUtf8(host.readAllStandardOutput());
        EXPECT_TRUE(printed.startsWith(QString::fromLatin1(expected))) << printed.toStdString();
        // No window, so no engine either.
        EXPECT_FALSE(QString::fromUtf8(host.readAllStandardError()).contains(QLatin1String("ferro.engine")));
    }
}

TEST(HostProgramTest, WithoutALoadableAppLibraryPrintsTheMessageAndExitsOne)
{
    for (const char* appLibrary : {"", "not a library"}) {
        SCOPED_TRACE(appLibrary);
        QTemporaryDir copy;
        ASSERT_TRUE(copy.isValid());
        // The program is copied, not started from kBinDir, so that it does not find the real
        // data/app.so beside itself. QFile::copy carries the permissions over, which keeps the
        // copy executable.
        for (const char* file :
             {"ferro_lock", "libferro_engine.so", "libferro_secure_storage.so", "libferro_url_opener.so"})
            ASSERT_TRUE(
                QFile::copy(kBinDir + QLatin1Char('/') + QLatin1String(file), copy.filePath(QLatin1String(file))));
        // The data folder is made only for the case that supplies a content for app.so. The file
        // object ends with this block, which flushes and closes the file before the host starts.
        if (*appLibrary) {
            QDir(copy.path()).mkdir(QStringLiteral("data"));
            QFile fake(copy.filePath(QStringLiteral("data/app.so")));
            ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
            fake.write(appLibrary);
        }

        QProcess host;
        host.setProcessEnvironment(hostEnvironment());
        host.start(copy.filePath(QStringLiteral("ferro_lock")), {});
        ASSERT_TRUE(host.waitForFinished(20000));
        const QString errors = QString::fromUtf8(host.readAllStandardError());
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 1);
        EXPECT_TRUE(errors.contains(QLatin1String("Failed to create view controller.\n"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QLatin1String("window shown")));
    }
}

TEST(DesktopThemeTest, ReadsTheGtkThemeAndIsAbsentWithoutADesktop)
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull below can tell the two apart when restoring.
    const QByteArray savedTheme = qgetenv("GTK_THEME");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // With the desktop variable gone, the result of each case depends on GTK_THEME.
    qunsetenv("XDG_CURRENT_DESKTOP");
    struct Case {
        const char* gtkTheme;
        std::optional<std::uint32_t> value;
    };
    // 0 stands for dark and 1 for light. "Adwaita:dark" and "Yaru-Dark" show that neither the
    // separator nor the letter case matters.
    for (const Case& c :
         {Case{"Adwaita:dark", 0u}, Case{"Yaru-Dark", 0u}, Case{"Adwaita", 1u}, Case{"", std::nullopt}}) {
        qputenv("GTK_THEME", c.gtkTheme);
        EXPECT_EQ(desktopLightThemeValue(), c.value) << c.gtkTheme;
    }
    qputenv("GTK_THEME", savedTheme);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    if (savedDesktop.isNull())
        qunsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
}  // namespace ferro::host
