// The desktop's light or dark preference, read the way GTK desktops publish it.
// Qt 6.4 has no colour-scheme query of its own.
#include "platform/QtPlatform.h"

#include <QProcess>
#include <QStandardPaths>

namespace ferro::host {

namespace {

constexpr int kGsettingsTimeoutMs = 1000;

std::optional<std::uint32_t> fromGtkTheme()
{
    const QString theme = qEnvironmentVariable("GTK_THEME").toLower();
    if (theme.isEmpty())
        return std::nullopt;
    // "Adwaita:dark", "Yaru-dark", ...
    return theme.contains(QLatin1String(":dark")) || theme.endsWith(QLatin1String("-dark")) ? 0u : 1u;
}

std::optional<std::uint32_t> fromGnomeColorScheme()
{
    // Without a desktop session gsettings answers its built-in default, which
    // says nothing about the user's choice.
    if (qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP"))
        return std::nullopt;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(
        gsettings,
        {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    if (!process.waitForFinished(kGsettingsTimeoutMs) || process.exitCode() != 0)
        return std::nullopt;
    const QString scheme = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (scheme == QLatin1String("'prefer-dark'"))
        return 0u;
    if (scheme == QLatin1String("'prefer-light'") || scheme == QLatin1String("'default'"))
        return 1u;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> desktopLightThemeValue()
{
    if (auto value = fromGtkTheme())
        return value;
    return fromGnomeColorScheme();
}

}  // namespace ferro::host
