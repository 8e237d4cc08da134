#include "UpdateSigner.h"

#include <QFile>

#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

QString OpenSslError(const QString& what)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QStringLiteral("%1: %2").arg(what, QString::fromLatin1(text));
}

Key ReadKey(const QString& file, QString* error)
{
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, pem.errorString());
        return nullptr;
    }
    const QByteArray text = pem.readAll();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.constData(), int(text.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        if (error)
            *error = key ? QStringLiteral("%1: not an Ed25519 key").arg(file) : OpenSslError(file);
        return nullptr;
    }
    return key;
}

} // namespace

bool UpdateSigner::GenerateKey(const QString& file, QString* error)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        if (error)
            *error = OpenSslError(QStringLiteral("key generation"));
        return false;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        if (error)
            *error = OpenSslError(file);
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    QFile pem(file);
    if (!pem.open(QIODevice::WriteOnly | QIODevice::Truncate) || pem.write(data, length) != length) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, pem.errorString());
        return false;
    }
    return true;
}

QByteArray UpdateSigner::PublicKey(const QString& file, QString* error)
{
    const Key key = ReadKey(file, error);
    if (!key)
        return QByteArray();
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    if (!EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length)) {
        if (error)
            *error = OpenSslError(file);
        return QByteArray();
    }
    raw.truncate(qsizetype(length));
    return raw;
}

QByteArray UpdateSigner::Sign(const QString& file, const QByteArray& data, QString* error)
{
    const Key key = ReadKey(file, error);
    if (!key)
        return QByteArray();
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1) {
        if (error)
            *error = OpenSslError(QStringLiteral("signing"));
        return QByteArray();
    }
    signature.truncate(qsizetype(length));
    return signature;
}
