// Light and dark palettes built from one brand colour per brightness, the
// status colours, and the system's light/dark preference.
#include "ui/Theme.h"

#include "ui/Icons.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <optional>

#if defined(FERRO_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace ferro::ui {

namespace {

Brightness g_brightness = Brightness::light;
bool g_applied = false;

struct Scheme {
    QColor brand;
    QColor onBrand;
    QColor window;
    QColor surface;
    QColor text;
    QColor muted;
    QColor outline;
    QColor disabled;
};

Scheme scheme(Brightness brightness)
{
    if (brightness == Brightness::dark)
        return {QColor(0x8A, 0xB4, 0xF8), QColor(0x0B, 0x1B, 0x3A), QColor(0x12, 0x14, 0x18), QColor(0x1C, 0x1F, 0x25),
                QColor(0xE6, 0xE8, 0xEC), QColor(0xA3, 0xAB, 0xB8), QColor(0x3A, 0x3F, 0x48), QColor(0x6B, 0x71, 0x7C)};
    return {QColor(0x23, 0x4E, 0xA6), QColor(0xFF, 0xFF, 0xFF), QColor(0xF7, 0xF8, 0xFA), QColor(0xFF, 0xFF, 0xFF),
            QColor(0x1A, 0x1D, 0x23), QColor(0x5B, 0x63, 0x70), QColor(0xCF, 0xD4, 0xDC), QColor(0x9A, 0xA1, 0xAC)};
}

// The platform's own palette, seen before ours replaces it.
const QPalette& platformPalette()
{
    static const QPalette palette = QApplication::palette();
    return palette;
}

// GTK's way of asking for a dark theme: the ":dark" variant ("Adwaita:dark")
// or a theme of its own ("Adwaita-dark"). Nothing when GTK_THEME is unset.
std::optional<Brightness> fromGtkTheme()
{
    const QString theme = qEnvironmentVariable("GTK_THEME").toLower();
    if (theme.isEmpty())
        return std::nullopt;
    const QString name = theme.section(QLatin1Char(':'), 0, 0);
    const QString variant = theme.section(QLatin1Char(':'), 1);
    return variant == QLatin1String("dark") || name.endsWith(QLatin1String("-dark")) ? Brightness::dark
                                                                                     : Brightness::light;
}

#if defined(FERRO_HAVE_DBUS)

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
constexpr int kPortalTimeoutMs = 1000;

// The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<Brightness> fromPortalValue(const QVariant& value)
{
    QVariant inner = value;
    // Read answers a variant inside a variant.
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1 ? Brightness::dark : Brightness::light;
}

// The desktop portal's appearance setting, which GNOME, KDE and others
// publish; nothing without a session bus or a portal.
std::optional<Brightness> fromPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return fromPortalValue(reply.arguments().constFirst());
}

// Tells the application's windows when the portal's colour scheme changes;
// they look at the setting again on the theme-change event.
class PortalWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void settingChanged(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2 || arguments.at(0).toString() != kAppearance ||
            arguments.at(1).toString() != kColorScheme)
            return;
        for (QWidget* window : QApplication::topLevelWidgets())
            QCoreApplication::postEvent(window, new QEvent(QEvent::ThemeChange));
    }
};

void watchPortal()
{
    static PortalWatcher* watcher = [] {
        auto* created = new PortalWatcher(QCoreApplication::instance());
        // Any sender: a change only makes the windows ask the portal again,
        // and Qt drops signals of a well-known name it has not yet resolved.
        QDBusConnection::sessionBus().connect(QString(), kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"),
                                              created, SLOT(settingChanged(QDBusMessage)));
        return created;
    }();
    (void)watcher;
}

#endif

// GNOME's own setting, for desktops without the portal. Without a desktop
// session gsettings answers its built-in default, which says nothing.
std::optional<Brightness> fromGnomeColorScheme()
{
    if (qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP"))
        return std::nullopt;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(
        gsettings,
        {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    if (!process.waitForFinished(1000) || process.exitCode() != 0)
        return std::nullopt;
    const QString scheme = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (scheme == QLatin1String("'prefer-dark'"))
        return Brightness::dark;
    if (scheme == QLatin1String("'prefer-light'"))
        return Brightness::light;
    return std::nullopt;
}

}  // namespace

StatusColors StatusColors::light()
{
    return {QColor(0x0F, 0x7A, 0x4D), QColor(0xB4, 0x38, 0x2A), QColor(0x8A, 0x5A, 0x00)};
}

StatusColors StatusColors::dark()
{
    return {QColor(0x4A, 0xDE, 0x9A), QColor(0xFF, 0x8A, 0x7A), QColor(0xF2, 0xB8, 0x4B)};
}

StatusColors StatusColors::current()
{
    return g_applied && g_brightness == Brightness::dark ? dark() : light();
}

QColor brandColor()
{
    return scheme(g_brightness).brand;
}

QColor mutedTextColor()
{
    return scheme(g_brightness).muted;
}

QColor fieldBorderColor()
{
    return g_brightness == Brightness::dark ? QColor(0x76, 0x7E, 0x8C) : QColor(0x80, 0x89, 0x97);
}

QColor fieldBackgroundColor()
{
    return g_brightness == Brightness::dark ? QColor(0x16, 0x19, 0x1E) : scheme(g_brightness).surface;
}

Brightness systemBrightness()
{
#if defined(Q_OS_WIN)
    QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid())
        return light.toInt() == 0 ? Brightness::dark : Brightness::light;
#endif
    // The desktop's choice, most explicit first; the platform palette last.
    if (const std::optional<Brightness> gtk = fromGtkTheme())
        return *gtk;
#if defined(FERRO_HAVE_DBUS)
    watchPortal();
    if (const std::optional<Brightness> portal = fromPortal())
        return *portal;
#endif
    if (const std::optional<Brightness> gnome = fromGnomeColorScheme())
        return *gnome;
    const QColor window = platformPalette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

void applyTheme(Brightness brightness)
{
    platformPalette();  // remember the system's palette before replacing it
    g_brightness = brightness;
    g_applied = true;
    const Scheme s = scheme(brightness);

    // Fusion draws every control from the palette, so both themes look alike
    // on every platform.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
    }

    QPalette p;
    p.setColor(QPalette::Window, s.window);
    p.setColor(QPalette::WindowText, s.text);
    p.setColor(QPalette::Base, s.surface);
    p.setColor(QPalette::AlternateBase, s.window);
    p.setColor(QPalette::Text, s.text);
    p.setColor(QPalette::Button, s.surface);
    p.setColor(QPalette::ButtonText, s.text);
    p.setColor(QPalette::Highlight, s.brand);
    p.setColor(QPalette::HighlightedText, s.onBrand);
    p.setColor(QPalette::Link, s.brand);
    p.setColor(QPalette::PlaceholderText, s.muted);
    p.setColor(QPalette::ToolTipBase, s.text);
    p.setColor(QPalette::ToolTipText, s.window);
    p.setColor(QPalette::Mid, s.outline);
    p.setColor(QPalette::Midlight, s.outline);
    p.setColor(QPalette::Dark, s.outline.darker(130));
    p.setColor(QPalette::Light, s.surface.lighter(110));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, s.disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, s.outline);
    QApplication::setPalette(p);

    const QString family = appFontFamily();
    if (!family.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamilies({family});
        QApplication::setFont(font);
    }
}

Brightness currentBrightness()
{
    return g_brightness;
}

QString appFontFamily()
{
    return loadAppFonts();
}

}  // namespace ferro::ui

#if defined(FERRO_HAVE_DBUS)
#include "Theme.moc"
#endif
