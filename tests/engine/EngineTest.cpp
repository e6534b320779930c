// The engine over Qt: loading the application library from the data folder,
// starting its entry point after the plug-ins, frames, fonts and assets.
#include "TestApp.h"
#include "ferro/engine/AssetLoader.h"
#include "ferro/engine/Embedding.h"
#include "ferro/engine/Messenger.h"
#include "ferro/engine/PluginRegistrar.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace ferro::engine {
namespace {

const QString kTestDataFolder = QStringLiteral("engine_test_data");  // beside the executable
const QString kBinDir = QStringLiteral(FERRO_BIN_DIR);

// The state of the test application loaded from dataFolder.
TestAppState& appState(const QString& dataFolder = kBinDir + QLatin1Char('/') + kTestDataFolder)
{
    QLibrary library(dataFolder + QStringLiteral("/app.so"));
    auto state = reinterpret_cast<TestAppStateFunction>(library.resolve(kTestAppStateSymbol));
    EXPECT_NE(state, nullptr) << library.errorString().toStdString();
    return *state();
}

void answerPing(const QString& method, const QVariant&, std::unique_ptr<MethodResponder> responder)
{
    responder->success(method == QLatin1String("ping") ? QStringLiteral("pong") : QString());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(EngineTest, RunsTheEntryPointOnceAfterThePluginsAndShowsFramesAfterTheRoot)
{
    EngineProject project = EngineProject::forDataFolder(kTestDataFolder.toStdString());
    // The last is a name in Latin-1, not UTF-8: its byte 0xE9 is kept as U+DCE9.
    project.entryPointArguments = {"--flag", "Grüße", "caf\xE9.age"};
    Embedding& embedding = qtEmbedding();

    auto controller = embedding.createViewController(640, 480, embedding.createEngine(project));
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->engine(), nullptr);
    auto* view = static_cast<QWidget*>(controller->viewWindow());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(640, 480));

    // The host registers its plug-ins right after creating the controller.
    controller->registrar("test")->messenger().setMethodHandler(QStringLiteral("ferro/test"), answerPing);
    int frames = 0;
    controller->setNextFrameCallback([&] { ++frames; });
    controller->forceRedraw();

    TestAppState& state = appState();
    EXPECT_EQ(state.runs, 0);  // not before the event loop turns
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 1; }));
    EXPECT_EQ(state.runs, 1);
    EXPECT_EQ(state.arguments,
              (QStringList{QStringLiteral("--flag"), QStringLiteral("Grüße"),
                           QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".age")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ping.isFinished(); }));
    EXPECT_EQ(state.ping.result().toString(), QStringLiteral("pong"));
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("testRoot")), nullptr);

    // A callback runs once, after the next frame only.
    int later = 0;
    controller->setNextFrameCallback([&] { ++later; });
    QTest::qWait(20);
    EXPECT_EQ(later, 0);
    controller->forceRedraw();
    ASSERT_TRUE(QTest::qWaitFor([&] { return later == 1; }));
    controller->forceRedraw();
    QTest::qWait(20);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(later, 1);

    // Fonts: every widget of the view re-measures.
    struct FontChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::FontChange;
            return false;
        }
    } fontChanges;
    view->findChild<QWidget*>(QStringLiteral("testRoot"))->installEventFilter(&fontChanges);
    controller->engine()->reloadSystemFonts();
    EXPECT_EQ(fontChanges.count, 1);

    // The controller owns the view and the engine.
    QPointer<QWidget> guard(view);
    controller.reset();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(state.runs, 1);
}

TEST(EngineTest, RefusesWhatCannotBeStarted)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    Embedding& embedding = qtEmbedding();
    auto projectIn = [&](const QString& folder) {
        return EngineProject::forDataFolder(QDir(data.path()).filePath(folder).toStdString());
    };

    // No library, a file that is not a library, a library without the entry point.
    EXPECT_EQ(embedding.createEngine(projectIn(QStringLiteral("missing"))), nullptr);
    ASSERT_TRUE(writeFile(data.filePath(QStringLiteral("text/app.so")), "not a library"));
    EXPECT_EQ(embedding.createEngine(projectIn(QStringLiteral("text"))), nullptr);
    QDir().mkpath(data.filePath(QStringLiteral("other")));
    ASSERT_TRUE(QFile::copy(kBinDir + QStringLiteral("/libferro_url_opener.so"),
                            data.filePath(QStringLiteral("other/app.so"))));
    EXPECT_EQ(embedding.createEngine(projectIn(QStringLiteral("other"))), nullptr);

    // No engine, or no size: no controller.
    EXPECT_EQ(embedding.createViewController(640, 480, nullptr), nullptr);
    auto project = EngineProject::forDataFolder(kTestDataFolder.toStdString());
    EXPECT_EQ(embedding.createViewController(0, 480, embedding.createEngine(project)), nullptr);
    EXPECT_GT(embedding.monitorDpi(nullptr), 0);
}

TEST(AssetLoaderTest, ReadsFromTheAssetsFolderOnceAndStaysInside)
{
    // A data folder of its own, given by absolute path.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QFile::copy(kBinDir + QLatin1Char('/') + kTestDataFolder + QStringLiteral("/app.so"),
                            data.filePath(QStringLiteral("app.so"))));
    const QString asset = data.filePath(QStringLiteral("app_assets/assets/l10n/de.json"));
    ASSERT_TRUE(writeFile(asset, R"({"Lock":"Sperren"})"));
    ASSERT_TRUE(writeFile(data.filePath(QStringLiteral("secret.txt")), "outside"));

    Embedding& embedding = qtEmbedding();
    auto controller = embedding.createViewController(
        100, 100, embedding.createEngine(EngineProject::forDataFolder(data.path().toStdString())));
    ASSERT_NE(controller, nullptr);
    controller->registrar("test")->messenger().setMethodHandler(QStringLiteral("ferro/test"), answerPing);
    TestAppState& state = appState(data.path());
    const int runsBefore = state.runs;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.runs == runsBefore + 1; }));
    AssetLoader& assets = state.host->assets();

    EXPECT_EQ(assets.path(QStringLiteral("assets/l10n/de.json")), asset);
    EXPECT_EQ(assets.load(QStringLiteral("assets/l10n/de.json")), QByteArray(R"({"Lock":"Sperren"})"));
    // Kept after the first read.
    ASSERT_TRUE(QFile::remove(asset));
    EXPECT_EQ(assets.load(QStringLiteral("assets/l10n/de.json")), QByteArray(R"({"Lock":"Sperren"})"));

    for (const char* key : {"assets/l10n/xx.json", "../secret.txt", "assets/../../secret.txt", "", "/etc/hostname"})
        EXPECT_EQ(assets.load(QString::fromLatin1(key)), std::nullopt) << key;
}

}  // namespace
}  // namespace ferro::engine
