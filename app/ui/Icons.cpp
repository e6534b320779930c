// SVG icons rendered in a given colour, and the bundled typeface.
//
// Where Qt has no SVG module (the Windows build), the build renders each icon
// once to a large PNG in black; the icon is then its alpha filled with the
// colour and scaled down, which smooths like rendering the SVG at that size.
#include "ui/Icons.h"

#include <ferro/engine/AssetLoader.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QtGlobal>
#include <QPainter>
#include <QPixmap>
#if defined(FERRO_PNG_ICONS)
#include <QImage>
#else
#include <QSvgRenderer>
#endif

namespace ferro::ui {

namespace {

engine::AssetLoader* g_assets = nullptr;

// Painted widgets ask for their icons on every repaint: keep what was drawn.
QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

#if defined(FERRO_PNG_ICONS)

QHash<QString, QImage>& maskCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

// The rendered icon as an alpha mask, premultiplied for the painting below.
QImage iconMask(const QString& name)
{
    auto& cache = maskCache();
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QImage mask;
    if (g_assets) {
        if (auto bytes = g_assets->load(QStringLiteral("assets/icons/%1.png").arg(name)))
            mask.loadFromData(*bytes, "PNG");
    }
    if (!mask.isNull()) {
        mask = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        cache.insert(name, mask);
    }
    return mask;
}

QIcon renderIcon(const QString& name, const QColor& color, int logicalSize)
{
    const QImage mask = iconMask(name);
    if (mask.isNull())
        return {};
    QIcon result;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    for (qreal scale : {qreal(1), ratio}) {
        const int side = qRound(logicalSize * scale);
        QImage image = mask.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), QColor(color.red(), color.green(), color.blue()));
        }
        QPixmap pixmap(image.size());
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setOpacity(color.alphaF());
            painter.drawImage(0, 0, image);
        }
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
        if (qFuzzyCompare(scale, ratio))
            break;
    }
    return result;
}

#else

QHash<QString, QByteArray>& svgCache()
{
    static QHash<QString, QByteArray> cache;
    return cache;
}

QByteArray svgText(const QString& name)
{
    auto& cache = svgCache();
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QByteArray text;
    if (g_assets) {
        if (auto bytes = g_assets->load(QStringLiteral("assets/icons/%1.svg").arg(name)))
            text = *bytes;
    }
    if (!text.isEmpty())
        cache.insert(name, text);
    return text;
}

QIcon renderIcon(const QString& name, const QColor& color, int logicalSize)
{
    QByteArray svg = svgText(name);
    if (svg.isEmpty())
        return {};
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QIcon result;
    // Sharp on high-density screens: render at 1x and at the screen's ratio.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    for (qreal scale : {qreal(1), ratio}) {
        QPixmap pixmap(QSize(logicalSize, logicalSize) * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setOpacity(color.alphaF());
            renderer.render(&painter);
        }
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
        if (qFuzzyCompare(scale, ratio))
            break;
    }
    return result;
}

#endif

// Public Sans draws Latin only. Before the fallback faces draw the Bengali and
// Devanagari names of the language menu, the text engine asks the primary face
// whether it can shape those scripts and prints "OpenType support missing"
// for every name it measures; nothing is wrong with what is drawn. Every
// other message goes on to the handler that was installed before.
QtMessageHandler g_previousHandler = nullptr;

void quietFontProbes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.trimmed().startsWith(QLatin1String("OpenType support missing for")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

}  // namespace

void setAssetLoader(engine::AssetLoader* assets)
{
    g_assets = assets;
#if defined(FERRO_PNG_ICONS)
    maskCache().clear();
#else
    svgCache().clear();
#endif
    iconCache().clear();
}

QIcon icon(const QString& name, const QColor& color, int logicalSize)
{
    const QString key = QStringLiteral("%1|%2|%3").arg(name, color.name(QColor::HexArgb)).arg(logicalSize);
    auto& cache = iconCache();
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QIcon rendered = renderIcon(name, color, logicalSize);
    if (!rendered.isNull())
        cache.insert(key, rendered);
    return rendered;
}

QString loadAppFonts()
{
    static QString family;
    static bool tried = false;
    if (tried || !g_assets)
        return family;
    tried = true;
    g_previousHandler = qInstallMessageHandler(&quietFontProbes);
    for (const char* file :
         {"PublicSans-Regular.ttf", "PublicSans-SemiBold.ttf", "PublicSans-Bold.ttf", "PublicSans-ExtraBold.ttf"}) {
        const auto bytes = g_assets->load(QStringLiteral("assets/fonts/") + QLatin1String(file));
        if (!bytes)
            continue;
        const int id = QFontDatabase::addApplicationFontFromData(*bytes);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    return family;
}

}  // namespace ferro::ui
