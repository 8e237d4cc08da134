#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures of the maker's installers, with a test key kept in a PEM
// file (PKCS#8, as "openssl genpkey -algorithm ed25519" writes it).
class UpdateSigner
{
public:
    // Writes a new private key to `file`; false when it can't be written.
    static bool GenerateKey(const QString& file, QString* error);
    // The 32 raw bytes of the key's public half, empty on failure.
    static QByteArray PublicKey(const QString& file, QString* error);
    // The 64-byte signature of `data`, empty on failure.
    static QByteArray Sign(const QString& file, const QByteArray& data, QString* error);
};
