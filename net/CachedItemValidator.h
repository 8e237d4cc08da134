#pragma once

#include "ValidationError.h"
#include "harbornet_export.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>

class QFile;

// Checks one content file against its checksum file in small steps, so that
// the caller decides how fast the work goes and when it stops.
class HARBORNET_EXPORT CachedItemValidator : public QObject
{
public:
    // With arrivedMd5Hex (the digest taken while the file arrived in one
    // piece) the file is not read again: the checksum is compared with it.
    CachedItemValidator(const QString& fileName, const QString& md5FileName, quint64 stepSize,
                        const QByteArray& arrivedMd5Hex = QByteArray(), QObject* parent = nullptr);
    ~CachedItemValidator() override;

    // One step of the check; true once it is done, whatever the outcome.
    bool ExecuteStep();
    // Ends a check that is hashing as aborted.
    void Stop();

    bool IsValid() const { return iValid; }
    ValidationError::Code GetError() const { return iErrorCode; }
    const QString& FileName() const { return iFileName; }
    const QString& Md5FileName() const { return iMd5FileName; }
    const QByteArray& OriginalMd5Hex() const { return iOriginalMd5Hex; }
    // The digest of what was hashed, only when it means something: the file is
    // valid or differs from its checksum.
    QByteArray ComputedMd5Hex() const;

private:
    enum State
    {
        NotStarted = 0,
        Hashing = 1,
        Done = 2
    };

    void Prepare();
    bool HashStep();
    void CloseFile();

    QString iFileName;
    QString iMd5FileName;
    quint64 iStepSize;
    QByteArray iArrivedMd5Hex;
    QByteArray iBuffer;
    qint32 iState = NotStarted;
    QFile* iFile = nullptr;
    QByteArray iOriginalMd5Hex;
    QCryptographicHash iHash{QCryptographicHash::Md5};
    QByteArray iComputedMd5Hex;
    bool iValid = false;
    ValidationError::Code iErrorCode = ValidationError::NotValidated;
};
