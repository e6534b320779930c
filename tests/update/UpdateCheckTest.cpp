// The update check against a local HTTP server, and the Update button and
// dialog it drives.
#include "services/UpdateCheck.h"
#include "ui/Theme.h"
#include "ui/UpdateButton.h"
#include "ui/UpdateDialog.h"

#include "FakeMessenger.h"
#include "LocalHttpServer.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ferro;
using services::isNewerVersion;

namespace {

// The source claims version 1.0.4 is running, so answers above that count as newer. Callers pass a
// slug no other test uses, because results of earlier checks are remembered within the process.
services::UpdateSource localSource(const LocalHttpServer& server, const QString& slug)
{
    services::UpdateSource source;
    source.downloadBase = server.base();
    source.slug = slug;
    source.installerSuffix = QStringLiteral("-setup.exe");
    source.currentVersion = QStringLiteral("1.0.4");
    return source;
}

// Must equal the path part of base() plus the slug and ".version", since the server looks up
// answers and counts by the exact path.
QString versionPath(const QString& slug)
{
    return QStringLiteral("/downloads/%1.version").arg(slug);
}

// Spins the event loop while waiting. Blocking on the future instead would stall, because the
// server answers from this same thread. The default of 10 s leaves room for the 6 s limit of the
// check itself.
bool waitFinished(const QFuture<std::optional<QString>>& future, int millis = 10000)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, millis);
}

}  // namespace

TEST(IsNewerVersion, Table)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // 99999999999 does not fit in 32 bits; read as a plain int it would fail and count 0, as "v2"
    // does, and the row would come out false.
    const Case cases[] = {
        {"1.0.5", "1.0.4", true},    {"1.0.4", "1.0.4", false},
        {"1.0.4+9", "1.0.4", false},                              // the build number is a fourth piece
        {"1.1", "1.0.4", true},                                   // a missing piece counts 0, but 1 > 0 decides first
        {"1.0.4.1", "1.0.4", false},                              // only three pieces count
        {"0.9.9", "1.0.4", false},   {"v2.0.0", "1.0.4", false},  // "v2" is no integer: 0
        {"2", "1.0.4", true},        {"1.0.10", "1.0.9", true},   // numbers, not texts
        {"1+0+5", "1.0.4", true},                                 // "+" separates like "."
        {"", "1.0.4", false},        {"99999999999.0.0", "1.0.4", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(QString::fromLatin1(c.candidate), QString::fromLatin1(c.current)), c.newer)
            << c.candidate << " vs " << c.current;
}

// Every answer that is not a newer version ends as nothing. All cases run at
// once, so the slow server costs its 6 s only once.
TEST(CheckForUpdate, ServerAnswers)
{
    LocalHttpServer server;
    struct Case {
        QString slug;
        CannedAnswer answer;
        std::optional<QString> expected;
    };
    // The 404 and 500 answers carry a newer version in the body, so only the status can rule them
    // out. The byte 0xff never occurs in valid UTF-8. The two padded rows bracket the size limit:
    // 1005 bytes must still be read and trimmed, 102405 must be refused.
    const std::vector<Case> cases{
        {"newer", {200, "  1.0.5\r\n", 0}, QStringLiteral("1.0.5")},
        {"missing", {404, "1.0.5", 0}, std::nullopt},
        {"broken", {500, "1.0.5", 0}, std::nullopt},
        {"empty", {200, "", 0}, std::nullopt},
        {"blank", {200, " \n\t", 0}, std::nullopt},
        {"older", {200, "1.0.3", 0}, std::nullopt},
        {"same-build", {200, "1.0.4+9", 0}, std::nullopt},
        {"not-utf8", {200, "1.0.5\xff", 0}, std::nullopt},
        // Far too large to be a version file, whatever it ends with.
        {"huge", {200, QByteArray(100 * 1024, ' ') + "1.0.5", 0}, std::nullopt},
        {"small-padding", {200, QByteArray(1000, '\n') + "1.0.6", 0}, QStringLiteral("1.0.6")},
        // Would name a newer version, but only after the 6 s limit.
        {"slow", {200, "9.9.9", 7000}, std::nullopt},
    };
    std::vector<QFuture<std::optional<QString>>> futures;
    for (const Case& c : cases) {
        // The answer has to be in place before the request arrives. The source is one shared
        // setting that the next round replaces, so each check must start right after its own
        // source is set and keep to it from then on.
        server.answer(versionPath(c.slug), c.answer);
        services::setUpdateSource(localSource(server, c.slug));
        futures.push_back(services::checkForUpdate());
    }
    // The futures were pushed in the order of the cases, so one index pairs a result with its
    // expectation.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(waitFinished(futures[i])) << cases[i].slug.toStdString();
        EXPECT_EQ(futures[i].result(), cases[i].expected) << cases[i].slug.toStdString();
    }
    // Asking again, as every rebuild of the header does, sends nothing new.
    for (const Case& c : cases) {
        services::setUpdateSource(localSource(server, c.slug));
        // No event loop turns between this call and the next line, so a finished future can only
        // come from the remembered result. That holds for failures too: "missing" and "slow" are
        // not tried again.
        const auto again = services::checkForUpdate();
        ASSERT_TRUE(again.isFinished());
        EXPECT_EQ(again.result(), c.expected);
        EXPECT_EQ(server.requests(versionPath(c.slug)), 1) << c.slug.toStdString();
    }
}

TEST(CheckForUpdate, NoInstallerNoRequest)
{
    LocalHttpServer server;
    // A newer version is on offer, so a check that did go out would be noticed by its result as
    // well as by the count.
    server.answer(versionPath("no-installer"), {200, "2.0.0", 0});
    auto source = localSource(server, QStringLiteral("no-installer"));
    source.installerSuffix.clear();
    services::setUpdateSource(source);
    const auto result = services::checkForUpdate();
    ASSERT_TRUE(result.isFinished());
    EXPECT_EQ(result.result(), std::nullopt);
    // Lets the event loop run, so that a stray request would reach the server and be counted
    // before the total is read.
    QTest::qWait(100);
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST(CheckForUpdate, RefusedConnectionGivesNothing)
{
    // The inner scope destroys the server and frees its port, leaving an address where nothing
    // listens. The port is read while the server still lives, since a closed one reports 0.
    quint16 closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.serverPort();
    }
    services::UpdateSource source;
    source.downloadBase = QStringLiteral("http://127.0.0.1:%1/downloads/").arg(closedPort);
    source.slug = QStringLiteral("refused");
    source.installerSuffix = QStringLiteral("-setup.exe");
    source.currentVersion = QStringLiteral("1.0.4");
    services::setUpdateSource(source);
    const auto result = services::checkForUpdate();
    ASSERT_TRUE(waitFinished(result));
    EXPECT_EQ(result.result(), std::nullopt);
}

TEST(DefaultUpdateSource, AddressesFromTheBuildSetting)
{
    const auto source = services::defaultUpdateSource();
    EXPECT_TRUE(source.downloadBase.startsWith(QLatin1String("https://")));
    EXPECT_TRUE(source.downloadBase.endsWith(QLatin1String("/downloads/")));
    EXPECT_EQ(source.versionUrl().toString(), source.downloadBase + "ferro-lock.version");
    EXPECT_EQ(source.currentVersion, QStringLiteral("1.0.4"));
#if defined(Q_OS_WIN)
    // Only Windows has an installer suffix here. Elsewhere it is empty, which by
    // NoInstallerNoRequest means that no request is made.
    EXPECT_EQ(source.downloadUrl().toString(), source.downloadBase + "ferro-lock-setup.exe");
#else
    EXPECT_TRUE(source.installerSuffix.isEmpty());
#endif
}

// Gives each test a shown window and a recording messenger. The test itself creates the
// UpdateButton as a child of the window; the helpers then find the button and its dialog by
// searching the window's children.
class UpdateButtonTest : public ::testing::Test {
protected:
    UpdateButtonTest()
    {
        window.resize(600, 400);
        window.show();
    }

    // Needs a button to exist already. The dialog is polled for, as it may appear only after the
    // click returns; null means that it did not become visible in time.
    ui::UpdateDialog* openDialog()
    {
        QTest::mouseClick(button(), Qt::LeftButton);
        ui::UpdateDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            dialog = window.findChild<ui::UpdateDialog*>();
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }

    ui::UpdateButton* button() { return window.findChild<ui::UpdateButton*>(); }

    QWidget window;
    FakeMessenger messenger;
};

TEST_F(UpdateButtonTest, NothingNewTakesNoSpace)
{
    // An empty optional stands for "no newer version", the same result a failed check gives.
    auto* button = new ui::UpdateButton(QtFuture::makeReadyFuture(std::optional<QString>()), messenger, &window);
    // Gives the button time to react to the future, so that the check below does not pass merely
    // because nothing has run yet.
    QTest::qWait(50);
    EXPECT_FALSE(button->isVisibleTo(&window));
}

TEST_F(UpdateButtonTest, NewerVersionOffersTheDownload)
{
    LocalHttpServer server;
    auto source = localSource(server, QStringLiteral("button"));
    server.answer(versionPath(source.slug), {200, "1.0.5", 0});
    services::setUpdateSource(source);
    auto* update = new ui::UpdateButton(services::checkForUpdate(), messenger, &window);
    // The event loop has not turned since the check started, so the server cannot have answered
    // yet.
    EXPECT_FALSE(update->isVisibleTo(&window));  // pending: no space yet
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isVisibleTo(&window); }, 10000));
    EXPECT_EQ(update->text(), QStringLiteral("Update"));
    EXPECT_TRUE(update->styleSheet().contains(ui::updateOrange().name(), Qt::CaseInsensitive));

    ui::UpdateDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Update available"));
    auto* body = dialog->findChild<QLabel*>(QStringLiteral("updateBody"));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->text().startsWith(QStringLiteral("Version 1.0.5 is ready (you have 1.0.4).")))
        << body->text().toStdString();
    // The text includes a version string that came from the server; plain text keeps QLabel from
    // reading it as markup.
    EXPECT_EQ(body->textFormat(), Qt::PlainText);

    // "Later" closes and leaves the button; pressing it opens the dialog again.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("laterButton")), Qt::LeftButton);
    // Waits until the dialog is gone from the window, not just hidden; otherwise the next
    // openDialog() could pick up the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ui::UpdateDialog*>(); }));
    EXPECT_TRUE(messenger.requests.empty());
    EXPECT_TRUE(update->isVisibleTo(&window));

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("downloadButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ui::UpdateDialog*>(); }));
    // An assertion that stops the test, because the lines below index the first request. Exactly
    // one also shows that "Later" and opening the dialog sent nothing.
    ASSERT_EQ(messenger.requests.size(), 1u);
    EXPECT_EQ(messenger.requests[0].channel, QStringLiteral("ferro/url_opener"));
    EXPECT_EQ(messenger.requests[0].method, QStringLiteral("open"));
    // The address is download base, slug and suffix joined: "button" and "-setup.exe" give
    // "button-setup.exe".
    EXPECT_EQ(messenger.requests[0].arguments.toMap().value(QStringLiteral("url")).toString(),
              server.base() + QStringLiteral("button-setup.exe"));
    EXPECT_TRUE(update->isVisibleTo(&window));
}

TEST_F(UpdateButtonTest, ClickBesideTheDialogClosesIt)
{
    // The window owns the button, and button() finds it again. The ready future supplies the
    // version, so no server is needed.
    new ui::UpdateButton(QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("2.0"))), messenger, &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button()->isVisibleTo(&window); }));
    ui::UpdateDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    // A point 20 pixels right of and below the dialog's corner, turned into the dialog's own
    // coordinates because mouseClick expects them. The event is delivered to the dialog although
    // the point lies outside it.
    const QPoint beside = dialog->mapFromGlobal(dialog->frameGeometry().bottomRight() + QPoint(20, 20));
    QTest::mouseClick(dialog, Qt::LeftButton, {}, beside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ui::UpdateDialog*>(); }));
    // Closing this way counts as declining: no address is opened.
    EXPECT_TRUE(messenger.requests.empty());
}
