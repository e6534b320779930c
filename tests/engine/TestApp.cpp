// The stand-in application library the engine tests load: records its host
// and answers through a test plug-in.
#include "TestApp.h"

#include "ferro/engine/Messenger.h"

#include <QLabel>

namespace {
TestAppState g_state;
}

extern "C" FERRO_APP_EXPORT TestAppState* ferro_test_app_state()
{
    return &g_state;
}

extern "C" FERRO_APP_EXPORT void ferro_app_main(ferro::engine::AppHost* host)
{
    ++g_state.runs;
    g_state.host = host;
    g_state.arguments = host->arguments();
    g_state.ping = host->messenger().invokeMethod(QStringLiteral("ferro/test"), QStringLiteral("ping"));
    auto* root = new QLabel(QStringLiteral("test application"));
    root->setObjectName(QStringLiteral("testRoot"));
    host->setRootWidget(root);
}
