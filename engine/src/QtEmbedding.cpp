// The embedding entry points over Qt.
#include "QtViewController.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <cmath>
#include <cstdio>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <shellscalingapi.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace ferro::engine {

namespace {

class QtEmbedding final : public Embedding {
public:
    std::unique_ptr<Engine> createEngine(const EngineProject& project) override { return QtEngine::create(project); }

    std::unique_ptr<ViewController> createViewController(int width, int height, std::unique_ptr<Engine> engine) override
    {
        std::unique_ptr<QtEngine> ours(dynamic_cast<QtEngine*>(engine.get()));
        if (!ours || width <= 0 || height <= 0) {
            if (ours)
                engine.release();
            qCWarning(lcEngine) << "view controller refused:" << (ours ? "empty size" : "no engine");
            return nullptr;
        }
        engine.release();
        return std::make_unique<QtViewController>(width, height, std::move(ours));
    }

    int monitorDpi(MonitorHandle monitor) override
    {
#if defined(Q_OS_WIN)
        // An HMONITOR; asked before the engine (and Qt) exists.
        UINT dpiX = 0;
        UINT dpiY = 0;
        if (!monitor || FAILED(::GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) ||
            dpiX == 0)
            return 96;
        return static_cast<int>(dpiX);
#else
        // On this platform a monitor handle is the QScreen the window would open on.
        QScreen* screen = monitor ? static_cast<QScreen*>(monitor) : QGuiApplication::primaryScreen();
        if (!screen)
            return 96;
        return static_cast<int>(std::lround(screen->logicalDotsPerInch()));
#endif
    }

    void rebindOutputStreams() override
    {
        // Qt writes each message to the C runtime's stderr, which the host has
        // just reopened on the console; only what is buffered must go out.
        std::fflush(stdout);
        std::fflush(stderr);
    }
};

}  // namespace

Embedding& qtEmbedding()
{
    static QtEmbedding embedding;
    return embedding;
}

}  // namespace ferro::engine
