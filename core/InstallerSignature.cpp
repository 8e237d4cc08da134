#include "InstallerSignature.h"

#include <QFile>

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

constexpr int kRawKeyLength = 32;

Pkey ReadKey(const QString& publicKey)
{
    const QByteArray bytes =
        QByteArray::fromBase64(publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (bytes.size() == kRawKeyLength)
        return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                size_t(bytes.size())));
    if (bytes.isEmpty())
        return nullptr;
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    Pkey key(d2i_PUBKEY(nullptr, &cursor, long(bytes.size())));
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

bool Fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool InstallerSignature::Verify(const QByteArray& data, const QByteArray& signature, const QString& publicKey,
                                QString* error)
{
    if (publicKey.trimmed().isEmpty())
        return Fail(error, QStringLiteral("no public key configured"));
    const Pkey key = ReadKey(publicKey);
    if (!key)
        return Fail(error, QStringLiteral("the public key is not a valid Ed25519 key"));
    if (signature.size() != kSignatureLength)
        return Fail(error, QStringLiteral("the signature is %1 bytes long, not %2")
                               .arg(signature.size())
                               .arg(kSignatureLength));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Fail(error, QStringLiteral("the signature check could not be set up"));
    const int result =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size()));
    if (result != 1)
        return Fail(error, QStringLiteral("the signature does not match the installer"));
    return true;
}

bool InstallerSignature::VerifyFile(const QString& path, const QByteArray& signature,
                                    const QString& publicKey, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("the installer %1 cannot be read").arg(path));
    return VerifyFile(file, signature, publicKey, error);
}

bool InstallerSignature::VerifyFile(QFileDevice& file, const QByteArray& signature, const QString& publicKey,
                                    QString* error)
{
    // Ed25519 signs the whole message at once: map the file rather than copy it.
    const qint64 size = file.size();
    if (size == 0)
        return Verify(QByteArray(), signature, publicKey, error);
    uchar* mapped = file.map(0, size);
    if (!mapped) {
        file.seek(0);
        return Verify(file.readAll(), signature, publicKey, error);
    }
    const bool ok = Verify(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size)),
                           signature, publicKey, error);
    file.unmap(mapped);
    return ok;
}
