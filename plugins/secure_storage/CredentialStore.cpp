// The Credential Manager side of the secure storage plug-in.
#include "CredentialStore.h"

#include <windows.h>
#include <wincred.h>

namespace ferro::plugins {

namespace {

// Stores, reads and replaces one generic credential per key. Reading and writing build the name
// with the same helper, so a value is found again under its key. A failed system call comes back
// as text built from its error code, while a missing credential reads as no value and no error.
std::wstring targetName(const QString& key)
{
    return (QStringLiteral("Ferrolock/") + key).toStdWString();
}

QString systemError(const char* what, DWORD code)
{
    // FORMAT_MESSAGE_ALLOCATE_BUFFER stores a new buffer's address here, hence the cast below and
    // the LocalFree.
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = QStringLiteral("%1 failed (%2)").arg(QLatin1String(what)).arg(code);
    if (text) {
        if (length > 0)
            message += QStringLiteral(": ") + QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
        ::LocalFree(text);
    }
    return message;
}

}  // namespace

CredentialRead readCredential(const QString& key)
{
    const std::wstring target = targetName(key);
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND)
            return {};
        return {std::nullopt, systemError("CredReadW", code)};
    }
    // The blob carries its size and need not end in a null; the text is copied out before CredFree
    // releases it.
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                            static_cast<qsizetype>(credential->CredentialBlobSize));
    ::CredFree(credential);
    return {value, {}};
}

QString writeCredential(const QString& key, const QString& value)
{
    std::wstring target = targetName(key);
    std::wstring user = QStringLiteral("Ferrolock").toStdWString();
    QByteArray blob = value.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 1,300 two-byte letters make 2,600 bytes, over
    // the 2,560 allowed.
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return QStringLiteral("the value is larger than a credential holds");

    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only borrows these buffers, so the locals must stay alive and unchanged until
    // CredWriteW returns.
    credential.TargetName = target.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Kept for this user on this machine, across sessions, never roamed.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    if (!::CredWriteW(&credential, 0))
        return systemError("CredWriteW", ::GetLastError());
    return {};
}

}  // namespace ferro::plugins
