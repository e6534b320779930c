// Messaging between the application and the native side.
//
// A request names a channel, a method and arguments (a QVariant, usually a
// QVariantMap) and gets exactly one answer: a value, or an error. Answers are
// delivered on the interface thread. A channel nobody registered answers an
// error at once.
//
// Channels of the two native plug-ins:
//   "ferro/secure_storage"  read  {"key": text}                 -> text, or null when absent
//                           write {"key": text, "value": text}  -> null
//   "ferro/url_opener"      open  {"url": text}                 -> bool (opened)
#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace ferro::engine {

// The error answer of a request; a pending result fails with this exception.
class MessageError : public std::exception {
public:
    MessageError(QString code, QString message);
    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    QString m_message;
    std::string m_what;
};

// One answer to one request. Answering twice is a programming error and is
// ignored; a responder destroyed without an answer answers an error.
class MethodResponder {
public:
    virtual ~MethodResponder() = default;
    virtual void success(const QVariant& value = {}) = 0;
    virtual void error(const QString& code, const QString& message) = 0;
};

using MethodHandler =
    std::function<void(const QString& method, const QVariant& arguments, std::unique_ptr<MethodResponder> responder)>;

class Messenger {
public:
    virtual ~Messenger() = default;

    // Native side: handle the requests of one channel (an empty handler unregisters).
    virtual void setMethodHandler(const QString& channel, MethodHandler handler) = 0;

    // Application side: send a request. The future finishes on the interface
    // thread with the value, or fails with MessageError.
    virtual QFuture<QVariant> invokeMethod(const QString& channel, const QString& method,
                                           const QVariant& arguments = {}) = 0;
};

}  // namespace ferro::engine
