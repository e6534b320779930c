// The desktop's light or dark choice as the theme reads it: GTK_THEME, the
// desktop portal's colour scheme (followed while the program runs) and
// GNOME's setting. Each test runs in a process of its own, so the session
// bus it points at is the first one the process sees.
#include "ui/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using ferro::ui::Brightness;

// The environment variables a test changes, restored afterwards.
class ScopedEnvironment {
public:
    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

private:
    void remember(const char* name)
    {
        for (const auto& saved : m_saved)
            if (saved.first == name)
                return;
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

TEST(DesktopTheme, ReadsGtkThemeAndGnomesColourScheme)
{
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferro-test-bus");
    // A gsettings that answers what the case says.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile gsettings(bin.filePath(QStringLiteral("gsettings")));
    ASSERT_TRUE(gsettings.open(QIODevice::WriteOnly));
    gsettings.write("#!/bin/sh\necho \"$FERRO_TEST_SCHEME\"\n");
    gsettings.close();
    gsettings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.set("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));

    struct Case {
        const char* gtkTheme;  // nullptr: unset
        const char* desktop;   // nullptr: no desktop session
        const char* scheme;
        Brightness expected;
    };
    for (const Case& c : {
             Case{"Adwaita:dark", nullptr, "'default'", Brightness::dark},
             Case{"Adwaita-dark", "GNOME", "'prefer-light'", Brightness::dark},
             Case{"Adwaita", "GNOME", "'prefer-dark'", Brightness::light},  // the explicit theme wins
             Case{nullptr, "GNOME", "'prefer-dark'", Brightness::dark},
             Case{nullptr, "ubuntu:GNOME", "'prefer-light'", Brightness::light},
             Case{nullptr, "GNOME", "'default'", Brightness::light},
             Case{nullptr, nullptr, "'prefer-dark'", Brightness::light},  // gsettings' built-in default
         }) {
        SCOPED_TRACE(std::string(c.gtkTheme ? c.gtkTheme : "-") + " " + (c.desktop ? c.desktop : "-") + " " + c.scheme);
        if (c.gtkTheme)
            environment.set("GTK_THEME", c.gtkTheme);
        else
            environment.unset("GTK_THEME");
        if (c.desktop)
            environment.set("XDG_CURRENT_DESKTOP", c.desktop);
        else
            environment.unset("XDG_CURRENT_DESKTOP");
        environment.set("FERRO_TEST_SCHEME", c.scheme);
        EXPECT_EQ(ferro::ui::systemBrightness(), c.expected);
    }
}

// The desktop portal's settings interface, answering one colour scheme.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme = 0;

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())));
        return QDBusVariant(QVariant(QString()));
    }
};

class ThemeChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ThemeChange)
            ++count;
        return false;
    }
};

TEST(DesktopTheme, FollowsThePortalsColourSchemeAsItChanges)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    ScopedEnvironment environment;
    environment.unset("GTK_THEME");
    environment.unset("XDG_CURRENT_DESKTOP");
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QByteArray address = daemon.readLine().trimmed();
    environment.set("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection portalSide = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal"));
    ASSERT_TRUE(portalSide.isConnected());
    // On a thread of its own: the theme asks it with a blocking call.
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    portal.moveToThread(&portalThread);  // moved back by quitting: the thread ends before portal goes
    portal.scheme = 1;                   // prefers dark
    ASSERT_TRUE(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    EXPECT_EQ(ferro::ui::systemBrightness(), Brightness::dark);

    // Switched to light on the desktop: the windows hear of it.
    QWidget window;
    window.show();
    ThemeChanges changes;
    window.installEventFilter(&changes);
    portal.scheme = 2;
    QDBusMessage changed =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(2u));
    ASSERT_TRUE(portalSide.send(changed));
    // The application's event loop, as in the program: Qt delivers the
    // session bus's signals only once it runs.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (changes.count > 0)
            QCoreApplication::exit(0);
    });
    poll.start(10);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_GT(changes.count, 0);
    EXPECT_EQ(ferro::ui::systemBrightness(), Brightness::light);

    portalThread.quit();
    portalThread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace

#include "DesktopThemeTest.moc"
