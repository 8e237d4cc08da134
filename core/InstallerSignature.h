#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QString>

class QFileDevice;

// Checks the maker's Ed25519 signature of a downloaded application installer
// before anything hands the file to the desktop.
class HARBORCORE_EXPORT InstallerSignature
{
public:
    static constexpr int kSignatureLength = 64;

    // publicKey: base64 of the 32-byte raw key, or of a DER SubjectPublicKeyInfo.
    // True only for a well-formed key and signature that match the file's
    // content; otherwise false with the reason in error.
    static bool VerifyFile(const QString& path, const QByteArray& signature, const QString& publicKey,
                           QString* error);
    // The same for a file that is open for reading (the download cache hands
    // out its files opened, without a name to open them again by).
    static bool VerifyFile(QFileDevice& file, const QByteArray& signature, const QString& publicKey,
                           QString* error);
    static bool Verify(const QByteArray& data, const QByteArray& signature, const QString& publicKey,
                       QString* error);
};
