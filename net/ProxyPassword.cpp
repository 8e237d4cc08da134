#include "ProxyPassword.h"

#include "Logger.h"
#include "SecretStore.h"

#include <QHash>
#include <QMutex>
#include <QSet>

using Platform::ISecretStore;

const char* const ProxyPassword::kServiceName = "Kestrova Desk proxy";

namespace {

QMutex sMutex;
ISecretStore* sTestStore = nullptr;
// Passwords that could not be handed to a store, per host, for this run only.
QHash<QString, QString> sInMemory;
// Hosts whose stored password could not be read this run. An empty password
// for them means "unknown", not "none", and must not erase the stored one.
QSet<QString> sUnread;

ISecretStore& Store()
{
    return sTestStore ? *sTestStore : Platform::SystemSecretStore();
}

QString Service()
{
    return QString::fromLatin1(ProxyPassword::kServiceName);
}

} // namespace

QString ProxyPassword::Load(const QString& host)
{
    if (host.isEmpty())
        return QString();
    QMutexLocker lock(&sMutex);
    const auto kept = sInMemory.constFind(host);
    if (kept != sInMemory.cend())
        return kept.value();

    QString password;
    switch (Store().Lookup(Service(), host, password)) {
    case ISecretStore::Status::Ok:
        sUnread.remove(host);
        return password;
    case ISecretStore::Status::NotFound:
        sUnread.remove(host);
        return QString();
    case ISecretStore::Status::Unavailable:
        break;
    }
    sUnread.insert(host);
    Logger::LogWarning(
        "ProxyPassword::Load",
        QStringLiteral("the secret store can't be reached; no proxy password for %1").arg(host));
    return QString();
}

void ProxyPassword::Save(const QString& host, const QString& password)
{
    if (host.isEmpty())
        return;
    QMutexLocker lock(&sMutex);
    ISecretStore& store = Store();

    if (password.isEmpty()) {
        sInMemory.remove(host);
        if (!sUnread.contains(host))
            store.Remove(Service(), host);
        return;
    }
    sUnread.remove(host);

    QString stored;
    ISecretStore::Status status = store.Lookup(Service(), host, stored);
    if (status == ISecretStore::Status::Ok && stored == password) {
        sInMemory.remove(host);
        return;
    }
    if (status != ISecretStore::Status::Unavailable)
        status = store.Store(Service(), host, password);
    if (status == ISecretStore::Status::Ok) {
        sInMemory.remove(host);
        return;
    }
    sInMemory.insert(host, password);
    Logger::LogWarning("ProxyPassword::Save",
                       QStringLiteral("the secret store can't be reached; the proxy password for %1 is kept "
                                      "for this run only")
                           .arg(host));
}

void ProxyPassword::SetStoreForTesting(ISecretStore* store)
{
    QMutexLocker lock(&sMutex);
    sTestStore = store;
    sInMemory.clear();
    sUnread.clear();
}
