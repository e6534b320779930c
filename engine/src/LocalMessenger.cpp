// Requests are dispatched synchronously to the channel's handler; its responder
// may answer at once or later from any thread, and the answer is then posted to
// the interface thread so that continuations never run on a plug-in's thread.
#include "LocalMessenger.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPromise>

#include <atomic>

Q_LOGGING_CATEGORY(lcMessenger, "ferro.engine.messenger", QtWarningMsg)

namespace ferro::engine {

MessageError::MessageError(QString code, QString message)
    : m_code(std::move(code)),
      m_message(std::move(message)),
      m_what((m_code + QStringLiteral(": ") + m_message).toStdString())
{
}

namespace {

using PromisePtr = std::shared_ptr<QPromise<QVariant>>;

void finishWithError(QPromise<QVariant>& promise, const QString& code, const QString& message)
{
    promise.setException(std::make_exception_ptr(MessageError(code, message)));
    promise.finish();
}

class Responder final : public MethodResponder {
public:
    Responder(PromisePtr promise, QPointer<QObject> context, QString channel)
        : m_promise(std::move(promise)), m_context(std::move(context)), m_channel(std::move(channel))
    {
    }

    ~Responder() override
    {
        if (!m_answered.load())
            error(QStringLiteral("no-answer"),
                  QStringLiteral("%1 dropped the request without an answer").arg(m_channel));
    }

    void success(const QVariant& value) override
    {
        deliver([value](QPromise<QVariant>& promise) {
            promise.addResult(value);
            promise.finish();
        });
    }

    void error(const QString& code, const QString& message) override
    {
        deliver([code, message](QPromise<QVariant>& promise) { finishWithError(promise, code, message); });
    }

private:
    template <typename Answer>
    void deliver(Answer answer)
    {
        if (m_answered.exchange(true)) {
            qCWarning(lcMessenger) << "second answer ignored on" << m_channel;
            return;
        }
        // The promise is shared: if the engine is gone, the future still finishes.
        auto run = [promise = m_promise, answer] { answer(*promise); };
        QObject* target = m_context ? m_context.data() : QCoreApplication::instance();
        if (target)
            QMetaObject::invokeMethod(target, run, Qt::QueuedConnection);
        else
            run();
    }

    PromisePtr m_promise;
    QPointer<QObject> m_context;
    QString m_channel;
    std::atomic<bool> m_answered{false};
};

}  // namespace

LocalMessenger::LocalMessenger() = default;
LocalMessenger::~LocalMessenger() = default;

void LocalMessenger::setMethodHandler(const QString& channel, MethodHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

QFuture<QVariant> LocalMessenger::invokeMethod(const QString& channel, const QString& method, const QVariant& arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    QFuture<QVariant> future = promise->future();
    promise->start();

    const auto found = m_handlers.constFind(channel);
    if (found == m_handlers.constEnd()) {
        finishWithError(*promise, QStringLiteral("unregistered-channel"),
                        QStringLiteral("No handler is registered on %1").arg(channel));
        return future;
    }

    // Copy the handler: it may unregister its own channel while running.
    MethodHandler handler = *found;
    try {
        handler(method, arguments, std::make_unique<Responder>(promise, &m_context, channel));
    } catch (const std::exception& e) {
        // A responder unwound without an answer has answered "no-answer" already.
        qCWarning(lcMessenger) << "handler of" << channel << "threw:" << e.what();
    }
    return future;
}

}  // namespace ferro::engine
