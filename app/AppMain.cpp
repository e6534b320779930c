// The application library's entry point, called by the engine on the
// interface thread once the window's view and the native plug-ins exist.
//
// It returns at once; the start-up continues as a coroutine: the stored or
// system language is loaded first, then the one AppController is created and
// the interface is handed to the host. Nothing is shown before that.
#include "common/Tr.h"
#include "core/AppController.h"
#include "core/AppStartup.h"

#include "ferro/engine/AppHost.h"

#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString text(std::string_view source)
{
    return QString::fromStdString(ferro::tr(source));
}

// Shown until the shell is part of the library: the heading and the switch.
QWidget* buildRoot(ferro::core::AppController&, ferro::engine::AppHost&)
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(32, 32, 32, 32);

    auto* heading = new QLabel(text("Lock files with a password"));
    heading->setObjectName(QStringLiteral("heading"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setWeight(QFont::ExtraBold);
    heading->setFont(font);
    column->addWidget(heading);

    auto* modes = new QButtonGroup(root);
    auto* row = new QHBoxLayout;
    for (const char* label : {"Lock", "Unlock"}) {
        auto* segment = new QPushButton(text(label));
        segment->setObjectName(QString::fromLatin1(label).toLower() + QStringLiteral("Mode"));
        segment->setCheckable(true);
        modes->addButton(segment);
        row->addWidget(segment);
    }
    modes->buttons().first()->setChecked(true);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return root;
}

}  // namespace

extern "C" FERRO_APP_EXPORT void ferro_app_main(ferro::engine::AppHost* host)
{
    // Not awaited: the coroutine finishes on the interface thread's event loop.
    ferro::core::startApplication(*host, &buildRoot);
}
