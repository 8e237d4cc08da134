#pragma once

#include "RegisteredThread.h"
#include "ValidationError.h"
#include "harbornet_export.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// Checks one content file against its checksum file on a worker thread. The
// work is paced: after every iSleep milliseconds of hashing the thread sleeps
// as long, so that checking gigabytes keeps the computer responsive. The
// results are read after finished().
class HARBORNET_EXPORT ValidationThread : public RegisteredThread
{
    Q_OBJECT

public:
    // A pause of 0 turns the pacing off.
    // arrivedMd5Hex: the digest taken while the file arrived, if any.
    ValidationThread(const QString& fileName, const QString& md5FileName, quint32 sleepMs,
                     const QByteArray& arrivedMd5Hex = QByteArray(), QObject* parent = nullptr);

    // Asks the worker to stop after its current step.
    void Abort();

    bool IsValid() const { return iValid; }
    ValidationError::Code GetError() const { return iErrorCode; }
    const QString& ErrorString() const { return iErrorString; }
    const QByteArray& OriginalMd5Hex() const { return iOriginalMd5Hex; }
    const QByteArray& ComputedMd5Hex() const { return iComputedMd5Hex; }

    static constexpr quint64 kStepSize = 10240;

protected:
    void run() override;

private:
    void Exec();

    QString iFileName;
    QString iMd5FileName;
    quint32 iSleep;
    QByteArray iArrivedMd5Hex;
    std::atomic<bool> iRunning{true};
    bool iValid = false;
    QByteArray iOriginalMd5Hex;
    QByteArray iComputedMd5Hex;
    QString iErrorString;
    ValidationError::Code iErrorCode = ValidationError::NotValidated;
};
