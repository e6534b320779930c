// The two native plug-ins over the engine's messaging. The keyring cases run
// against a real Secret Service (with-keyring.sh); the rest without one.
#include "TestAppController.h"
#include "ferro/engine/Embedding.h"
#include "ferro/engine/Messenger.h"
#include "ferro/engine/PluginRegistrar.h"
#include "ferro/plugins/SecureStoragePlugin.h"
#include "ferro/plugins/UrlOpenerPlugin.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace ferro::engine {
namespace {

// Receives the addresses QDesktopServices would hand to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot taking a QUrl, because setUrlHandler finds it by the name "open".
    void open(const QUrl& url) { opened << url; }
};

// Outcome of one call. With an error set, value is invalid; an invalid value without an error is a
// successful null answer.
struct Answer {
    QVariant value;
    std::optional<MessageError> error;
};

// Gives each test its own controller with both plug-ins registered, and sends requests through the
// messenger of a third registrar, "test". The plug-ins are thus reached by channel and method
// name, never by a direct call.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_controller = makeTestAppController();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null m_messenger.
        ASSERT_NE(m_controller, nullptr);
        ferro_secure_storage_register(m_controller->registrar(kSecureStoragePluginName));
        ferro_url_opener_register(m_controller->registrar(kUrlOpenerPluginName));
        m_messenger = &m_controller->registrar("test")->messenger();
    }

    Answer call(const char* channel, const char* method, const QVariant& arguments)
    {
        QFuture<QVariant> future =
            m_messenger->invokeMethod(QString::fromLatin1(channel), QString::fromLatin1(method), arguments);
        // Waits with the event loop running, for at most 20 seconds; result() alone would block
        // this thread without processing events.
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
        try {
            // result() rethrows the error stored in the future, which the handler below turns into
            // a plain Answer.
            return {future.result(), std::nullopt};
        } catch (const MessageError& error) {
            return {QVariant(), error};
        }
    }
    Answer storage(const char* method, const QVariantMap& arguments)
    {
        return call(kSecureStorageChannel, method, arguments);
    }

private:
    std::unique_ptr<ViewController> m_controller;
    // Not owned: it belongs to a registrar of m_controller and is valid only as long as that
    // lives.
    Messenger* m_messenger = nullptr;
};

TEST_F(PluginTest, UrlOpenerOpensOnlyWebAddresses)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");

    for (const char* url : {"https://example.org/download?v=1.0.5", "http://example.org"}) {
        const Answer answer =
            call(kUrlOpenerChannel, "open", QVariantMap{{QStringLiteral("url"), QString::fromLatin1(url)}});
        ASSERT_FALSE(answer.error) << url;
        EXPECT_EQ(answer.value, QVariant(true));
    }
    // Compares order and full text, so the query string has to arrive unchanged.
    EXPECT_EQ(recorder.opened,
              (QList<QUrl>{QUrl(QStringLiteral("https://example.org/download?v=1.0.5")),
                           QUrl(QStringLiteral("http://example.org"))}));

    // Anything that could start a program or open a local file is refused.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "https://",
                            "mailto:someone@example.org", "/usr/bin/xterm", "", "custom-handler://run"}) {
        const Answer answer =
            call(kUrlOpenerChannel, "open", QVariantMap{{QStringLiteral("url"), QString::fromLatin1(url)}});
        // Fatal on purpose: the next line dereferences the optional.
        ASSERT_TRUE(answer.error) << url;
        EXPECT_EQ(answer.error->code(), QStringLiteral("unsupported-url")) << url;
    }
    // A number in place of the address must be answered with an error; which code it carries is
    // left open.
    EXPECT_TRUE(call(kUrlOpenerChannel, "open", QVariantMap{{QStringLiteral("url"), 42}}).error);
    EXPECT_EQ(call(kUrlOpenerChannel, "close", {}).error->code(), QStringLiteral("unknown-method"));
    EXPECT_EQ(recorder.opened.size(), 2);

    // Handlers are registered for the whole process, while recorder lives only in this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(PluginTest, SecureStorageRejectsBadRequests)
{
    struct Case {
        const char* method;
        QVariantMap arguments;
        const char* code;
    };
    const QString key = QStringLiteral("key");
    const QString value = QStringLiteral("value");
    // Covers a missing, empty and non-text key, then a missing and a non-text value. The last row
    // has a good key, so only its method can be refused. The codes are the same with or without a
    // keyring, which means arguments are judged before storage is tried.
    for (const Case& c :
         {Case{"read", {}, "bad-arguments"}, Case{"read", {{key, QString()}}, "bad-arguments"},
          Case{"read", {{key, 5}}, "bad-arguments"}, Case{"write", {{key, QStringLiteral("k")}}, "bad-arguments"},
          Case{"write", {{key, QStringLiteral("k")}, {value, 1}}, "bad-arguments"},
          Case{"delete", {{key, QStringLiteral("k")}}, "unknown-method"}}) {
        const Answer answer = storage(c.method, c.arguments);
        ASSERT_TRUE(answer.error) << c.method;
        EXPECT_EQ(answer.error->code(), QString::fromLatin1(c.code)) << c.method;
    }
}

// Without a Secret Service every request answers an error, never a value.
TEST_F(PluginTest, SecureStorageWithoutSecretServiceAnswersErrors)
{
    // The opposite condition guards the keyring test below, so exactly one of the two runs in a
    // given environment.
    if (qEnvironmentVariable("FERRO_KEYRING") == QLatin1String("1"))
        GTEST_SKIP() << "a Secret Service is running";
    const Answer read = storage("read", {{QStringLiteral("key"), QStringLiteral("ov.lang.v1")}});
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->code(), QStringLiteral("storage-error"));
    const Answer write = storage(
        "write",
        {{QStringLiteral("key"), QStringLiteral("ov.lang.v1")}, {QStringLiteral("value"), QStringLiteral("de")}});
    ASSERT_TRUE(write.error);
    EXPECT_EQ(write.error->code(), QStringLiteral("storage-error"));
}

TEST_F(PluginTest, SecureStorageReadsAndWritesTheKeyring)
{
    if (qEnvironmentVariable("FERRO_KEYRING") != QLatin1String("1"))
        GTEST_SKIP() << "needs a Secret Service: run under with-keyring.sh";
    // The test leaves its last value stored under this key, so the first read needs a keyring that
    // no earlier run has written to.
    const QString key = QStringLiteral("ov.test.v1");
    auto write = [&](const QString& text) {
        return storage("write", {{QStringLiteral("key"), key}, {QStringLiteral("value"), text}});
    };

    // Nothing stored yet: null, not an error.
    Answer absent = storage("read", {{QStringLiteral("key"), key}});
    // The streamed text is evaluated only when the assertion fails, so what() is never called on
    // an empty optional.
    ASSERT_FALSE(absent.error) << absent.error->what();
    EXPECT_FALSE(absent.value.isValid());

    // Each round overwrites the same key. The non-Latin text checks the encoding both ways, and
    // the empty one must come back as a text, distinct from the invalid value of an absent key.
    for (const QString& text : {QStringLiteral("de"), QStringLiteral("中文 العربية"), QString()}) {
        const Answer written = write(text);
        ASSERT_FALSE(written.error) << written.error->what();
        EXPECT_FALSE(written.value.isValid());
        const Answer read = storage("read", {{QStringLiteral("key"), key}});
        ASSERT_FALSE(read.error);
        EXPECT_EQ(read.value, QVariant(text));
    }
    // Keys are separate.
    EXPECT_FALSE(storage("read", {{QStringLiteral("key"), QStringLiteral("ov.other.v1")}}).value.isValid());
}

}  // namespace
}  // namespace ferro::engine

#include "PluginsTest.moc"
