// Loading data/app.so and starting its entry point.
//
// The library is never unloaded: objects, queued events and static data of the
// application may outlive the engine until the process ends.
#include "QtEngine.h"

#include "ferro/engine/ArgumentText.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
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

namespace {

// The application object, when the engine had to make it: the Windows host
// is plain Win32, while the Linux host (and the tests) bring their own.
std::unique_ptr<QApplication> g_ownApplication;

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt keeps references to both for the application's lifetime; on Windows
    // it reads the real arguments from the process itself.
    static int argc = 1;
    static char name[] = "ferro_lock";
    static char* argv[] = {name, nullptr};
    g_ownApplication = std::make_unique<QApplication>(argc, argv);
    // Only the host's quit message ends the program, not the last Qt window.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ferrolock"));
    qCInfo(lcEngine) << "application object created by the engine";
}

}  // namespace

std::unique_ptr<QtEngine> QtEngine::create(const EngineProject& project)
{
    ensureApplication();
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
    // The engine's own application object goes with the last view: the
    // process ends after the host's loop, with no Qt left to tear down late.
    if (g_ownApplication && m_view.isNull())
        g_ownApplication.reset();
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
#if defined(Q_OS_WIN)
    // Qt reads Windows' fonts once. Removing an application font makes it read
    // them again and keeps the other application fonts: add one of the
    // bundled fonts a second time and remove that copy.
    QDirIterator fonts(QString::fromStdString(m_project.assetsFolder),
                       {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDirIterator::Subdirectories);
    if (fonts.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(fonts.next());
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
    }
#endif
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
