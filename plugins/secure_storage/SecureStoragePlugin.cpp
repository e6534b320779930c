// The secure storage plug-in: one text value per key in the user's keychain:
// the Secret Service on Linux through QtKeychain, the Credential Manager on
// Windows (CredentialStore.cpp).
//
//   read  {"key": text}                 -> text, or null when nothing is stored
//   write {"key": text, "value": text}  -> null
//
// Any other failure (no keychain, locked, denied) answers an error; the
// application then behaves as if nothing were stored.
#include "ferro/plugins/SecureStoragePlugin.h"

#include "ferro/engine/PluginRegistrar.h"

#include <QCoreApplication>
#include <QVariantMap>

#if defined(_WIN32)
#include "CredentialStore.h"
#else
#include <qt6keychain/keychain.h>
#endif

#include <memory>

namespace {

using Responder = std::shared_ptr<ferro::engine::MethodResponder>;

std::optional<QString> textArgument(const QVariantMap& arguments, const char* name)
{
    const QVariant value = arguments.value(QLatin1String(name));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

#if defined(_WIN32)

// The Credential Manager answers at once; the answer still reaches the
// application through the interface thread's queue, as on Linux.
void read(const QString& key, Responder responder)
{
    const ferro::plugins::CredentialRead found = ferro::plugins::readCredential(key);
    if (!found.error.isEmpty())
        responder->error(QStringLiteral("storage-error"), found.error);
    else if (found.value)
        responder->success(*found.value);
    else
        responder->success(QVariant());
}

void write(const QString& key, const QString& value, Responder responder)
{
    const QString error = ferro::plugins::writeCredential(key, value);
    if (error.isEmpty())
        responder->success(QVariant());
    else
        responder->error(QStringLiteral("storage-error"), error);
}

#else

// Every value of this application lives under one keychain service.
const QString kService = QStringLiteral("Ferrolock");

void read(const QString& key, Responder responder)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [responder](QKeychain::Job* done) {
        auto* readJob = static_cast<QKeychain::ReadPasswordJob*>(done);
        if (readJob->error() == QKeychain::NoError)
            responder->success(readJob->textData());
        else if (readJob->error() == QKeychain::EntryNotFound)
            responder->success(QVariant());
        else
            responder->error(QStringLiteral("storage-error"), readJob->errorString());
    });
    job->start();
}

void write(const QString& key, const QString& value, Responder responder)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [responder](QKeychain::Job* done) {
        if (done->error() == QKeychain::NoError)
            responder->success(QVariant());
        else
            responder->error(QStringLiteral("storage-error"), done->errorString());
    });
    job->start();
}

#endif

}  // namespace

extern "C" FERRO_PLUGIN_EXPORT void ferro_secure_storage_register(ferro::engine::PluginRegistrar* registrar)
{
    registrar->messenger().setMethodHandler(
        QString::fromLatin1(kSecureStorageChannel),
        [](const QString& method, const QVariant& arguments,
           std::unique_ptr<ferro::engine::MethodResponder> responder) {
            Responder shared(std::move(responder));
            const QVariantMap map = arguments.toMap();
            const auto key = textArgument(map, "key");
            if (!key || key->isEmpty()) {
                shared->error(QStringLiteral("bad-arguments"), QStringLiteral("a key is required"));
                return;
            }
            if (method == QLatin1String("read")) {
                read(*key, shared);
            } else if (method == QLatin1String("write")) {
                const auto value = textArgument(map, "value");
                if (!value) {
                    shared->error(QStringLiteral("bad-arguments"), QStringLiteral("a text value is required"));
                    return;
                }
                write(*key, *value, shared);
            } else {
                shared->error(QStringLiteral("unknown-method"), method);
            }
        });
}
