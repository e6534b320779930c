// Small stand-ins for the engine's storage channel and asset loader, so the
// localization can be driven through every failure the real ones can show.
#pragma once

#include "ferro/engine/AppHost.h"
#include "ferro/engine/AssetLoader.h"
#include "ferro/engine/Messenger.h"

#include "../support/SourceAssets.h"

#include <QFile>
#include <QHash>
#include <QWidget>
#include <QPromise>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <stdexcept>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ferro::testing {

// Answers "ferro/secure_storage" like the plug-in does, from an in-memory map.
class FakeStorage final : public engine::Messenger {
public:
    enum class Failure { none, throwOnCall, answerError, neverAnswers };

    std::optional<QString> stored;  // the value under "ov.lang.v1"
    Failure readFailure = Failure::none;
    Failure writeFailure = Failure::none;
    QStringList writes;  // every value written, in order
    int reads = 0;
    std::shared_ptr<QPromise<QVariant>> pendingRead;  // the unanswered read, if any

    void answerLate(const QString& value)
    {
        if (!pendingRead)
            return;
        pendingRead->addResult(QVariant(value));
        pendingRead->finish();
    }

    void setMethodHandler(const QString&, engine::MethodHandler) override {}

    QFuture<QVariant> invokeMethod(const QString& channel, const QString& method, const QVariant& arguments) override
    {
        if (channel != QLatin1String("ferro/secure_storage"))
            return failed(QStringLiteral("no-channel"));
        const QVariantMap args = arguments.toMap();
        if (args.value(QStringLiteral("key")).toString() != QLatin1String("ov.lang.v1"))
            throw std::logic_error("unexpected storage key");
        if (method == QLatin1String("read")) {
            ++reads;
            if (readFailure == Failure::throwOnCall)
                throw std::runtime_error("storage unavailable");
            if (readFailure == Failure::answerError)
                return failed(QStringLiteral("read-failed"));
            if (readFailure == Failure::neverAnswers) {
                // Like a keyring daemon that hangs: the answer comes only
                // when the test says so (answerLate), if ever.
                pendingRead = std::make_shared<QPromise<QVariant>>();
                pendingRead->start();
                return pendingRead->future();
            }
            return answered(stored ? QVariant(*stored) : QVariant());
        }
        if (method == QLatin1String("write")) {
            if (writeFailure == Failure::throwOnCall)
                throw std::runtime_error("storage unavailable");
            if (writeFailure == Failure::answerError)
                return failed(QStringLiteral("write-failed"));
            stored = args.value(QStringLiteral("value")).toString();
            writes.append(*stored);
            return answered(QVariant());
        }
        return failed(QStringLiteral("no-method"));
    }

private:
    static QFuture<QVariant> answered(const QVariant& value)
    {
        QPromise<QVariant> promise;
        promise.start();
        promise.addResult(value);
        promise.finish();
        return promise.future();
    }
    static QFuture<QVariant> failed(const QString& code)
    {
        QPromise<QVariant> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(engine::MessageError(code, code)));
        promise.finish();
        return promise.future();
    }
};

// A host around the fake storage and the source assets; it keeps the root
// widget it is given and hands out the command-line arguments it was given.
class FakeHost final : public engine::AppHost {
public:
    FakeStorage storage;
    SourceAssets sourceAssets;
    std::unique_ptr<QWidget> root;
    QStringList commandLine;

    engine::Messenger& messenger() override { return storage; }
    engine::AssetLoader& assets() override { return sourceAssets; }
    void setRootWidget(QWidget* widget) override { root.reset(widget); }
    QStringList arguments() const override { return commandLine; }
};

// Assets from memory; counts the reads of each key.
class FakeAssets final : public engine::AssetLoader {
public:
    QHash<QString, QByteArray> files;
    QHash<QString, int> loads;

    std::optional<QByteArray> load(const QString& key) override
    {
        ++loads[key];
        const auto it = files.constFind(key);
        if (it == files.constEnd())
            return std::nullopt;
        return *it;
    }
    QString path(const QString& key) const override { return key; }
};

}  // namespace ferro::testing
