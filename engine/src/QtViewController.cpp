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

#if defined(Q_OS_WIN)
#include <cwchar>
#include <windows.h>
#endif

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
#if defined(Q_OS_WIN)
    // Until the host makes it a child, the view is a hidden window of its own:
    // without a frame, so nothing of one is left when it becomes a child.
    view->setWindowFlag(Qt::FramelessWindowHint);
    // Activation is the host's: it hands the focus to the view when its own
    // window is activated.
    view->setAttribute(Qt::WA_ShowWithoutActivating);
#endif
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
#if defined(Q_OS_WIN)
    // After the view: the view's window is a child of this one in Qt's tree.
    m_hostWindow.reset();
#endif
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

NativeHandle QtViewController::viewWindow()
{
    if (!m_view)
        return nullptr;
#if defined(Q_OS_WIN)
    // The native window is created here, still hidden.
    return reinterpret_cast<NativeHandle>(m_view->winId());
#else
    return m_view.data();
#endif
}

void QtViewController::setNextFrameCallback(std::function<void()> callback)
{
#if defined(Q_OS_WIN)
    adoptHostWindow(nullptr);
#endif
    if (callback)
        m_frameCallbacks.push_back(std::move(callback));
}

void QtViewController::forceRedraw()
{
#if defined(Q_OS_WIN)
    adoptHostWindow(nullptr);
#endif
    scheduleFrame();
}

#if defined(Q_OS_WIN)

std::optional<std::intptr_t> QtViewController::handleTopLevelWindowMessage(NativeHandle window, std::uint32_t message,
                                                                           std::uintptr_t wparam, std::intptr_t lparam)
{
    adoptHostWindow(window);
    switch (message) {
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
        // Broadcasts reach top-level windows only; Qt's window is a child.
        forwardToView(message, wparam, lparam);
        if (message == WM_SETTINGCHANGE && lparam &&
            std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0 && m_view) {
            // Light or dark apps: the application looks at the setting again.
            QCoreApplication::postEvent(m_view, new QEvent(QEvent::ThemeChange));
        }
        break;
    default:
        break;
    }
    // The host goes on with every message.
    return std::nullopt;
}

void QtViewController::adoptHostWindow(NativeHandle host)
{
    if (m_hostWindow || !m_view)
        return;
    const HWND view = reinterpret_cast<HWND>(m_view->winId());
    HWND parent = static_cast<HWND>(host);
    if (!parent) {
        parent = ::GetAncestor(view, GA_PARENT);
        if (!parent || parent == ::GetDesktopWindow())
            return;
    }
    m_hostWindow.reset(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
    if (!m_hostWindow)
        return;
    // Qt turns its window into a child (style and all) only when it makes
    // the change itself: undo the host's SetParent and let Qt redo it.
    ::SetParent(view, nullptr);
    m_view->windowHandle()->setParent(m_hostWindow.get());
    RECT client{};
    ::GetClientRect(parent, &client);
    ::MoveWindow(view, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
    m_view->show();
    // Qt posts application-wide changes (palette, font, language) to its
    // top-level windows, which the view no longer is: they are passed on to
    // it from here, starting with those made before it was embedded.
    qApp->installEventFilter(this);
    for (const QEvent::Type type : {QEvent::ApplicationPaletteChange, QEvent::ApplicationFontChange})
        QCoreApplication::postEvent(m_view, new QEvent(type));
    qCInfo(lcEngine) << "view embedded in the host's window";
}

void QtViewController::forwardToView(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)
{
    if (m_view && m_view->internalWinId())
        ::SendMessageW(reinterpret_cast<HWND>(m_view->internalWinId()), message, wparam, lparam);
}

#else

std::optional<std::intptr_t> QtViewController::handleTopLevelWindowMessage(NativeHandle, std::uint32_t, std::uintptr_t,
                                                                           std::intptr_t)
{
    // Qt gets its own window events; nothing of the host's messages is consumed.
    return std::nullopt;
}

#endif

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
#if defined(Q_OS_WIN)
    if (watched == qApp && m_view) {
        const QEvent::Type type = event->type();
        if (type == QEvent::ApplicationPaletteChange || type == QEvent::ApplicationFontChange ||
            type == QEvent::LanguageChange)
            QCoreApplication::postEvent(m_view, new QEvent(type));
    }
#endif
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
