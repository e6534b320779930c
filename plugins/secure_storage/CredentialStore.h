// One text value per key in the Windows Credential Manager: a generic
// credential of the current user named "Ferrolock/<key>", holding the value
// as UTF-8.
#pragma once

#include <QString>

#include <optional>

namespace ferro::plugins {

struct CredentialRead {
    std::optional<QString> value;  // nothing when no credential of that name exists
    QString error;                 // empty on success
};

CredentialRead readCredential(const QString& key);
// The error text, empty on success.
QString writeCredential(const QString& key, const QString& value);

}  // namespace ferro::plugins
