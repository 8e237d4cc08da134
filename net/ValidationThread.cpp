#include "ValidationThread.h"

#include "CachedItemValidator.h"

#include <QDateTime>

ValidationThread::ValidationThread(const QString& fileName, const QString& md5FileName, quint32 sleepMs,
                                   const QByteArray& arrivedMd5Hex, QObject* parent)
    : RegisteredThread(parent, QStringLiteral("ValidationThread")), iFileName(fileName),
      iMd5FileName(md5FileName), iSleep(sleepMs), iArrivedMd5Hex(arrivedMd5Hex)
{
}

void ValidationThread::Abort()
{
    iRunning = false;
}

void ValidationThread::run()
{
    Exec();
}

void ValidationThread::Exec()
{
    qint64 noted = QDateTime::currentMSecsSinceEpoch();
    CachedItemValidator validator(iFileName, iMd5FileName, kStepSize, iArrivedMd5Hex);

    bool aborted = !iRunning;
    while (!aborted) {
        if (validator.ExecuteStep())
            break;
        if (iSleep > 0) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now - noted >= static_cast<qint64>(iSleep)) {
                msleep(iSleep);
                noted = QDateTime::currentMSecsSinceEpoch();
            }
        }
        if (!iRunning)
            aborted = true;
    }

    if (aborted) {
        validator.Stop();
        iErrorCode = validator.GetError();
        iValid = false;
        iErrorString =
            QStringLiteral("The validation aborted: %1, md5file: %2.").arg(iFileName, iMd5FileName);
        return;
    }

    iValid = validator.IsValid();
    iErrorCode = validator.GetError();
    if (!iValid) {
        iErrorString = QStringLiteral("The validation failed with error: %1; %2, md5file: %3.")
                           .arg(static_cast<int>(iErrorCode))
                           .arg(iFileName, iMd5FileName);
    }
    iOriginalMd5Hex = validator.OriginalMd5Hex();
    iComputedMd5Hex = validator.ComputedMd5Hex();
}
