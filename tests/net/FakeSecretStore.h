#pragma once

#include "SecretStore.h"

#include <QMap>
#include <QPair>

// A secret store in memory that can be switched off, to see what the program
// does with and without a store.
class FakeSecretStore : public Platform::ISecretStore
{
public:
    Status Store(const QString& service, const QString& account, const QString& secret) override
    {
        if (!available)
            return Status::Unavailable;
        ++writes;
        secrets.insert({service, account}, secret);
        return Status::Ok;
    }
    Status Lookup(const QString& service, const QString& account, QString& secret) override
    {
        if (!available)
            return Status::Unavailable;
        const auto it = secrets.constFind({service, account});
        if (it == secrets.cend())
            return Status::NotFound;
        secret = it.value();
        return Status::Ok;
    }
    Status Remove(const QString& service, const QString& account) override
    {
        if (!available)
            return Status::Unavailable;
        return secrets.remove({service, account}) ? Status::Ok : Status::NotFound;
    }

    bool available = true;
    int writes = 0;
    QMap<QPair<QString, QString>, QString> secrets;
};
