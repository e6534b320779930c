// A test-only library, preloaded into the installed ferro_lock (LD_PRELOAD):
// it writes what the window shows, as the accessibility tree has it, to the
// file named by FERRO_UI_PROBE_OUT every half second, so a script can check
// the window of an installed package without a hook in the product.
//
// First where keys go: "Active", the title of the active window (empty when
// none is), and "Focus", the object name and accessible name of the focused
// control (empty when none has the focus). Then one line per visible node:
// role, name, then "checked", "disabled" and "focused" where they apply,
// separated by tabs. The file is replaced whole on every write.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMetaEnum>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

void describe(QAccessibleInterface* node, QByteArray& out, int depth)
{
    if (!node || !node->isValid() || depth > 64)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role());
    out += role ? role : "Unknown";
    out += '\t';
    out += node->text(QAccessible::Name).simplified().toUtf8();
    if (state.checked)
        out += "\tchecked";
    if (state.disabled)
        out += "\tdisabled";
    if (state.focused)
        out += "\tfocused";
    out += '\n';
    for (int i = 0; i < node->childCount(); ++i)
        describe(node->child(i), out, depth + 1);
}

void writeSnapshot(const QString& path)
{
    QByteArray out = "Active\t";
    if (QWidget* active = QApplication::activeWindow())
        out += active->windowTitle().toUtf8();
    out += "\nFocus\t";
    if (QWidget* focus = QApplication::focusWidget()) {
        out += focus->objectName().toUtf8() + '\t';
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focus))
            out += node->text(QAccessible::Name).simplified().toUtf8();
    }
    out += '\n';
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            describe(QAccessible::queryAccessibleInterface(window), out, 0);
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(out);
        file.commit();
    }
}

void startProbe()
{
    const QString path = qEnvironmentVariable("FERRO_UI_PROBE_OUT");
    // Runs while the application object is being built: the timer's first
    // tick comes from the event loop, when the widgets exist.
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [path] { writeSnapshot(path); });
    timer->start(500);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
