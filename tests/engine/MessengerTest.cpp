// Messaging between the application and the plug-ins: exactly one answer or
// error per request, always finished on the interface thread.
#include "TestAppController.h"
#include "TestApp.h"
#include "ferro/engine/Embedding.h"
#include "ferro/engine/Messenger.h"
#include "ferro/engine/PluginRegistrar.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>

namespace ferro::engine {
namespace {

// Drives the engine's Messenger as both ends at once: a handler plays the plug-in and invokeMethod
// plays the application, with the answer coming back through a QFuture. The fixture builds a real
// view controller over the test application for each test and keeps it alive, because the
// messenger pointer is borrowed from its registrar. Answers may need the event loop, so tests wait
// with QTest::qWaitFor before they read a future, and then turn a failure into a comparable value
// through errorOf.
class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_controller = makeTestAppController();
        ASSERT_NE(m_controller, nullptr);
        messenger = &m_controller->registrar("test_plugin")->messenger();
        // The test application pings "ferro/test" when it starts.
        messenger->setMethodHandler(QStringLiteral("ferro/test"),
                                    [](const QString&, const QVariant&, std::unique_ptr<MethodResponder> r) {
                                        r->success(QStringLiteral("pong"));
                                    });
    }

    // The error a finished future failed with.
    static std::optional<MessageError> errorOf(QFuture<QVariant> future)
    {
        // A failed QFuture rethrows its stored exception from waitForFinished, while a successful
        // one falls through to nullopt. Waiting here blocks without turning the event loop, so
        // callers make sure that the future has finished first.
        try {
            future.waitForFinished();
        } catch (const MessageError& error) {
            return error;
        }
        return std::nullopt;
    }

    Messenger* messenger = nullptr;

private:
    std::unique_ptr<ViewController> m_controller;
};

TEST_F(MessengerTest, RoundTripToAPluginAnsweringAtOnceOrFromAnotherThread)
{
    std::thread worker;
    // The worker is captured by reference because the thread started inside the handler has to
    // outlive the handler call and be joined by the test body.
    messenger->setMethodHandler(
        QStringLiteral("ferro/echo"),
        [&worker](const QString& method, const QVariant& arguments, std::unique_ptr<MethodResponder> responder) {
            QVariantMap answer = arguments.toMap();
            answer.insert(QStringLiteral("method"), method);
            if (method == QLatin1String("now")) {
                responder->success(answer);
                return;
            }
            // Moving the responder into the thread lets the handler return with the request still
            // open; the answer map is copied, so the thread shares nothing with the handler's
            // locals.
            worker = std::thread([answer, r = std::move(responder)] { r->success(answer); });
        });

    for (const char* method : {"now", "later"}) {
        QFuture<QVariant> future = messenger->invokeMethod(QStringLiteral("ferro/echo"), QString::fromLatin1(method),
                                                           QVariantMap{{QStringLiteral("key"), 7}});
        // The continuation runs where the answer was delivered.
        QFuture<QThread*> deliveredOn =
            future.then(QtFuture::Launch::Sync, [](const QVariant&) { return QThread::currentThread(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return deliveredOn.isFinished(); }));
        EXPECT_EQ(deliveredOn.result(), QCoreApplication::instance()->thread());
        const QVariantMap answer = future.result().toMap();
        EXPECT_EQ(answer.value(QStringLiteral("key")).toInt(), 7);
        EXPECT_EQ(answer.value(QStringLiteral("method")).toString(), QString::fromLatin1(method));
    }
    // Only the "later" pass starts the thread, so one join suffices; destroying a std::thread that
    // is still joinable would terminate the process.
    worker.join();
}

TEST_F(MessengerTest, UnknownChannelFailsAtOnce)
{
    QFuture<QVariant> future = messenger->invokeMethod(QStringLiteral("ferro/nobody"), QStringLiteral("read"));
    // Nothing turns the event loop between the call and this check, so the error must already be
    // in the future when invokeMethod returns.
    ASSERT_TRUE(future.isFinished());
    const auto error = errorOf(future);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("unregistered-channel"));

    // Unregistering makes a channel unknown again.
    messenger->setMethodHandler(QStringLiteral("ferro/test"), nullptr);
    EXPECT_TRUE(messenger->invokeMethod(QStringLiteral("ferro/test"), QStringLiteral("ping")).isFinished());
}

TEST_F(MessengerTest, EveryRequestGetsExactlyOneAnswer)
{
    messenger->setMethodHandler(QStringLiteral("ferro/odd"),
                                [](const QString& method, const QVariant&, std::unique_ptr<MethodResponder> responder) {
                                    if (method == QLatin1String("error")) {
                                        responder->error(QStringLiteral("denied"), QStringLiteral("no access"));
                                    } else if (method == QLatin1String("twice")) {
                                        // The first call settles the request; the second success
                                        // and the late error must both be ignored, which the
                                        // checks on "twice" below confirm.
                                        responder->success(1);
                                        responder->success(2);
                                        responder->error(QStringLiteral("late"), QString());
                                    } else if (method == QLatin1String("throw")) {
                                        // Unwinding destroys the responder unanswered, so the
                                        // caller is expected to see the same "no-answer" code as
                                        // for "drop".
                                        throw std::runtime_error("broken plug-in");
                                    }
                                    // "drop": the responder goes away without an answer.
                                });
    // Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot be used
    // in a lambda that returns a future.
    auto call = [&](const char* method) {
        QFuture<QVariant> future = messenger->invokeMethod(QStringLiteral("ferro/odd"), QString::fromLatin1(method));
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }));
        return future;
    };

    struct Case {
        const char* method;
        QString code;
    };
    for (const Case& c : {Case{"error", QStringLiteral("denied")}, Case{"drop", QStringLiteral("no-answer")},
                          Case{"throw", QStringLiteral("no-answer")}}) {
        const auto error = errorOf(call(c.method));
        ASSERT_TRUE(error) << c.method;
        EXPECT_EQ(error->code(), c.code) << c.method;
    }
    EXPECT_EQ(errorOf(call("error"))->message(), QStringLiteral("no access"));

    QFuture<QVariant> twice = call("twice");
    // One stored result with the value 1 shows that the second success neither added to the first
    // nor replaced it.
    EXPECT_EQ(twice.resultCount(), 1);
    EXPECT_EQ(twice.result().toInt(), 1);
}

}  // namespace
}  // namespace ferro::engine
