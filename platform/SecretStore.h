#pragma once

#include <QString>

namespace Platform {

// The user's own store of secrets (passwords the program must remember but
// never write to its files). Entries are found by service name and account.
class ISecretStore
{
public:
    enum class Status
    {
        Ok,
        NotFound,
        Unavailable // no store to talk to, or it refused: the caller keeps the secret itself
    };

    virtual ~ISecretStore() = default;

    virtual Status Store(const QString& service, const QString& account, const QString& secret) = 0;
    virtual Status Lookup(const QString& service, const QString& account, QString& secret) = 0;
    virtual Status Remove(const QString& service, const QString& account) = 0;
};

// The platform's store (the Secret Service of the desktop session on Linux,
// the credential manager on Windows). Lives as long as the process.
ISecretStore& SystemSecretStore();

} // namespace Platform
