#include "SecretStore.h"

#include <wincred.h>
#include <windows.h>

namespace Platform {
namespace {

// Generic credentials of the Windows credential manager, one per service and
// account, kept for the local machine's user.
class CredentialStore : public ISecretStore
{
public:
    Status Store(const QString& service, const QString& account, const QString& secret) override
    {
        const std::wstring target = Target(service, account);
        const std::wstring user = account.toStdWString();
        const QByteArray blob = secret.toUtf8();
        CREDENTIALW credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<LPWSTR>(target.c_str());
        credential.UserName = const_cast<LPWSTR>(user.c_str());
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.constData()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return CredWriteW(&credential, 0) ? Status::Ok : Status::Unavailable;
    }

    Status Lookup(const QString& service, const QString& account, QString& secret) override
    {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(Target(service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential))
            return GetLastError() == ERROR_NOT_FOUND ? Status::NotFound : Status::Unavailable;
        secret = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                   static_cast<int>(credential->CredentialBlobSize));
        CredFree(credential);
        return Status::Ok;
    }

    Status Remove(const QString& service, const QString& account) override
    {
        if (CredDeleteW(Target(service, account).c_str(), CRED_TYPE_GENERIC, 0))
            return Status::Ok;
        return GetLastError() == ERROR_NOT_FOUND ? Status::NotFound : Status::Unavailable;
    }

private:
    static std::wstring Target(const QString& service, const QString& account)
    {
        return (service + QLatin1Char('/') + account).toStdWString();
    }
};

} // namespace

ISecretStore& SystemSecretStore()
{
    static CredentialStore store;
    return store;
}

} // namespace Platform
