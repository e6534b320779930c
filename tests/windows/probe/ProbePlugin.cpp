// Makes the UI probe loadable by name on Windows, where nothing can be
// preloaded: Qt loads the generic plug-ins named in QT_QPA_GENERIC_PLUGINS
// once the application object exists, and loading the library starts the
// probe (UiProbe.cpp), which writes what the window shows.
//
// It also takes requests, as a screen reader would make them: every line
// "press NAME" of the file named by FERRO_UI_PROBE_IN presses the first
// visible control of that accessible name (a button, a menu entry; pressing
// a button with a menu opens it) and "focus NAME" gives it the keyboard focus.
// The file is removed once read.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

bool act(QAccessibleInterface* node, const QString& name, const QString& wanted, int depth)
{
    if (!node || !node->isValid() || depth > 64 || node->state().invisible)
        return false;
    if (node->text(QAccessible::Name).simplified() == name) {
        // A tool button whose menu opens at once lists no focus action, yet
        // takes the focus from the keyboard like any other control.
        auto* widget = qobject_cast<QWidget*>(node->object());
        if (wanted == QAccessibleActionInterface::setFocusAction() && widget && widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (QAccessibleActionInterface* actions = node->actionInterface()) {
            const QStringList names = actions->actionNames();
            // A control without a press action (a menu entry) is pressed by its first one.
            QString action = names.contains(wanted) ? wanted : QString();
            if (action.isEmpty() && wanted == QAccessibleActionInterface::pressAction() && !names.isEmpty())
                action = names.first();
            if (!action.isEmpty()) {
                // Queued: a control that opens a menu runs the menu's own event
                // loop, and the next request must be taken while it is open.
                QPointer<QObject> target = node->object();
                QTimer::singleShot(0, qApp, [target, node, action] {
                    if (!target)
                        return;
                    QWidget* popup = QApplication::activePopupWidget();
                    node->actionInterface()->doAction(action);
                    // An entry pressed in an open menu closes it, as a click would.
                    if (popup && popup->isVisible() && action == QAccessibleActionInterface::pressAction())
                        popup->close();
                });
                return true;
            }
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        if (act(node->child(i), name, wanted, depth + 1))
            return true;
    }
    return false;
}

void takeRequests(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    file.remove();
    for (const QByteArray& line : lines) {
        const QString request = QString::fromUtf8(line).trimmed();
        QString wanted;
        if (request.startsWith(QLatin1String("press ")))
            wanted = QAccessibleActionInterface::pressAction();
        else if (request.startsWith(QLatin1String("focus ")))
            wanted = QAccessibleActionInterface::setFocusAction();
        else
            continue;
        const QString name = request.mid(6);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && act(QAccessible::queryAccessibleInterface(window), name, wanted, 0))
                break;
        }
    }
}

void startRequests()
{
    const QString path = qEnvironmentVariable("FERRO_UI_PROBE_IN");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [path] { takeRequests(path); });
    timer->start(250);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRequests)

class ProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString&, const QString&) override { return nullptr; }
};

#include "ProbePlugin.moc"
