#include "SecretStore.h"

#include <libsecret/secret.h>

namespace Platform {
namespace {

const SecretSchema* Schema()
{
    static const SecretSchema schema = {"org.kestrova.Desk.Password",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Talks to the Secret Service on the session bus through libsecret. Every
// failure (no bus, no service, a locked or missing collection) reads as
// Unavailable; the caller decides what to do without the store.
class SecretServiceStore : public ISecretStore
{
public:
    Status Store(const QString& service, const QString& account, const QString& secret) override
    {
        GError* error = nullptr;
        const QByteArray label = (service + QLatin1String(" (") + account + QLatin1Char(')')).toUtf8();
        const gboolean stored = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.toUtf8().constData(), nullptr,
            &error, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(),
            nullptr);
        return Finish(error, stored ? Status::Ok : Status::Unavailable);
    }

    Status Lookup(const QString& service, const QString& account, QString& secret) override
    {
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(Schema(), nullptr, &error, "service", service.toUtf8().constData(),
                                        "account", account.toUtf8().constData(), nullptr);
        if (error)
            return Finish(error, Status::Unavailable);
        if (!found)
            return Status::NotFound;
        secret = QString::fromUtf8(found);
        secret_password_free(found);
        return Status::Ok;
    }

    Status Remove(const QString& service, const QString& account) override
    {
        GError* error = nullptr;
        const gboolean removed =
            secret_password_clear_sync(Schema(), nullptr, &error, "service", service.toUtf8().constData(),
                                       "account", account.toUtf8().constData(), nullptr);
        return Finish(error, removed ? Status::Ok : Status::NotFound);
    }

private:
    static Status Finish(GError* error, Status status)
    {
        if (!error)
            return status;
        g_error_free(error);
        return Status::Unavailable;
    }
};

} // namespace

ISecretStore& SystemSecretStore()
{
    static SecretServiceStore store;
    return store;
}

} // namespace Platform
