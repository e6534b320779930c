// The Qt view controller: hosts the application's root widget, owns the
// engine, hands out plug-in registrars and reports drawn frames.
#include "QtViewController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace ferro::engine {

class QtViewController::Registrar final : public PluginRegistrar {
public:
    Registrar(QString name, Messenger& messenger) : m_name(std::move(name)), m_messenger(messenger) {}
    QString pluginName() const override { return m_name; }
    Messenger& messenger() override { return m_messenger; }

private:
    QString m_name;
    Messenger& m_messenger;
};

QtViewController::QtViewController(int width, int height, std::unique_ptr<QtEngine> engine)
    : m_engine(std::move(engine))
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("ferroEngineView"));
    view->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    view->resize(width, height);
    view->installEventFilter(this);
    m_view = view;
    m_engine->setView(view);

    // The host registers its plug-ins right after the controller exists, before
    // the event loop turns again; the application starts after that.
    QTimer::singleShot(0, this, [this] { m_engine->runEntryPoint(this); });
}

QtViewController::~QtViewController()
{
    // The application's widgets go first: they may still talk to the engine.
    delete m_view.data();
    m_registrars.clear();
    m_engine.reset();
}

PluginRegistrar* QtViewController::registrar(const std::string& pluginName)
{
    auto& slot = m_registrars[pluginName];
    if (!slot)
        slot = std::make_unique<Registrar>(QString::fromStdString(pluginName), m_engine->messenger());
    return slot.get();
}

void QtViewController::setNextFrameCallback(std::function<void()> callback)
{
    if (callback)
        m_frameCallbacks.push_back(std::move(callback));
}

void QtViewController::forceRedraw()
{
    scheduleFrame();
}

std::optional<std::intptr_t> QtViewController::handleTopLevelWindowMessage(NativeHandle, std::uint32_t, std::uintptr_t,
                                                                           std::intptr_t)
{
    // Qt gets its own window events; nothing of the host's messages is consumed.
    return std::nullopt;
}

void QtViewController::setRootWidget(QWidget* root)
{
    if (!m_view || root == m_root)
        return;
    delete m_root.data();
    m_root = root;
    if (root) {
        m_view->layout()->addWidget(root);
        // Focus given to the view (the host does on activation) goes to the application.
        m_view->setFocusProxy(root);
        root->show();
        qCInfo(lcEngine) << "root widget set";
    }
    scheduleFrame();
}

bool QtViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleFrame();
    return QObject::eventFilter(watched, event);
}

void QtViewController::scheduleFrame()
{
    if (m_frameScheduled || !m_root)
        return;
    m_frameScheduled = true;
    QTimer::singleShot(0, this, [this] { drawFrame(); });
}

void QtViewController::drawFrame()
{
    m_frameScheduled = false;
    if (!m_view || !m_root)
        return;
    m_view->ensurePolished();
    m_root->ensurePolished();
    m_view->layout()->activate();

    const qreal ratio = m_view->devicePixelRatioF();
    QImage frame(m_view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    m_view->render(&frame);
    m_frame = std::move(frame);
    if (++m_framesDrawn == 1)
        qCInfo(lcEngine) << "first frame drawn";

    // Callbacks registered from now on wait for the next frame.
    auto callbacks = std::move(m_frameCallbacks);
    m_frameCallbacks.clear();
    if (!callbacks.empty()) {
        QTimer::singleShot(0, this, [callbacks = std::move(callbacks)] {
            for (const auto& callback : callbacks)
                callback();
        });
    }
}

}  // namespace ferro::engine
