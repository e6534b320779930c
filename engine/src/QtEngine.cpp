// Loading data/app.so and starting its entry point.
//
// The library is never unloaded: objects, queued events and static data of the
// application may outlive the engine until the process ends.
#include "QtEngine.h"

#include "ferro/engine/ArgumentText.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

Q_LOGGING_CATEGORY(lcEngine, "ferro.engine", QtWarningMsg)

namespace ferro::engine {

QString resolveAgainstExecutable(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    const QString base = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::cleanPath(QDir(base).filePath(path));
}

std::unique_ptr<QtEngine> QtEngine::create(const EngineProject& project)
{
    auto resolve = [](const std::string& path) {
        return resolveAgainstExecutable(QString::fromStdString(path)).toStdString();
    };
    std::unique_ptr<QtEngine> engine(new QtEngine);
    engine->m_project = project;
    engine->m_project.dataFolder = resolve(project.dataFolder);
    engine->m_project.assetsFolder = resolve(project.assetsFolder);
    engine->m_project.icuDataPath = resolve(project.icuDataPath);  // Qt brings its own ICU
    engine->m_project.appLibraryPath = resolve(project.appLibraryPath);
    for (const std::string& argument : project.entryPointArguments)
        engine->m_arguments << argumentText(argument);

    const QString libraryPath = QString::fromStdString(engine->m_project.appLibraryPath);
    if (!QFileInfo(libraryPath).isFile()) {
        qCWarning(lcEngine).noquote() << "application library not found:" << libraryPath;
        return nullptr;
    }
    engine->m_library = std::make_unique<QLibrary>(libraryPath);
    if (!engine->m_library->load()) {
        qCWarning(lcEngine).noquote() << "cannot load the application library:" << engine->m_library->errorString();
        return nullptr;
    }
    const std::string symbol = project.entryPoint.empty() ? std::string(kAppEntryPointSymbol) : project.entryPoint;
    engine->m_entryPoint = reinterpret_cast<AppEntryPoint>(engine->m_library->resolve(symbol.c_str()));
    if (!engine->m_entryPoint) {
        qCWarning(lcEngine).noquote() << "the application library has no entry point" << QString::fromStdString(symbol);
        return nullptr;
    }
    engine->m_assets = std::make_unique<FileAssetLoader>(QString::fromStdString(engine->m_project.assetsFolder));
    qCInfo(lcEngine).noquote() << "application library loaded:" << libraryPath;
    return engine;
}

QtEngine::~QtEngine()
{
    qCInfo(lcEngine) << "engine destroyed";
}

void QtEngine::runEntryPoint(AppHost* host)
{
    if (m_started || !m_entryPoint)
        return;
    m_started = true;
    qCInfo(lcEngine) << "running the application entry point";
    m_entryPoint(host);
}

void QtEngine::reloadSystemFonts()
{
    // Fontconfig picks up new system fonts by itself; the widgets must re-measure.
    qCInfo(lcEngine) << "system fonts reloaded";
    if (!m_view)
        return;
    QEvent fontChange(QEvent::FontChange);
    QCoreApplication::sendEvent(m_view, &fontChange);
    for (QWidget* widget : m_view->findChildren<QWidget*>()) {
        QCoreApplication::sendEvent(widget, &fontChange);
        widget->updateGeometry();
    }
    m_view->update();
}

}  // namespace ferro::engine
