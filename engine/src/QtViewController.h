// The view controller over Qt: a widget of the requested physical size that
// holds the application's root widget, owns the engine, hands out plug-in
// registrars and reports drawn frames.
//
// A hidden widget never paints, so a "frame" here is the view rendered into an
// offscreen image once a root widget is set and polished. Next-frame callbacks
// run on the event-loop turn after that frame.
//
// On Windows the view is a native window (its HWND is the view's handle) that
// the host makes a child of its own window; the controller then makes Qt see
// that parent too, so that popups, menus and dialogs are placed over it.
#pragma once

#include "QtEngine.h"
#include "ferro/engine/PluginRegistrar.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <map>
#include <vector>

namespace ferro::engine {

class QtViewController final : public QObject, public ViewController, public AppHost {
    Q_OBJECT
public:
    QtViewController(int width, int height, std::unique_ptr<QtEngine> engine);
    ~QtViewController() override;

    // ViewController
    Engine* engine() override { return m_engine.get(); }
    NativeHandle viewWindow() override;
    PluginRegistrar* registrar(const std::string& pluginName) override;
    void setNextFrameCallback(std::function<void()> callback) override;
    void forceRedraw() override;
    std::optional<std::intptr_t> handleTopLevelWindowMessage(NativeHandle window, std::uint32_t message,
                                                             std::uintptr_t wparam, std::intptr_t lparam) override;

    // AppHost
    Messenger& messenger() override { return m_engine->messenger(); }
    AssetLoader& assets() override { return m_engine->assets(); }
    void setRootWidget(QWidget* root) override;
    QStringList arguments() const override { return m_engine->arguments(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleFrame();
    void drawFrame();
#if defined(Q_OS_WIN)
    // Takes the native parent the host gave the view into Qt's window tree
    // (host: the host's window, or nullptr to look it up); once.
    void adoptHostWindow(NativeHandle host);
    void forwardToView(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
#endif

    class Registrar;

    std::unique_ptr<QtEngine> m_engine;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_root;
    std::map<std::string, std::unique_ptr<Registrar>> m_registrars;
    std::vector<std::function<void()>> m_frameCallbacks;
    bool m_frameScheduled = false;
    int m_framesDrawn = 0;
    QImage m_frame;
#if defined(Q_OS_WIN)
    std::unique_ptr<QWindow> m_hostWindow;  // the host's window as Qt's foreign window
#endif
};

}  // namespace ferro::engine
