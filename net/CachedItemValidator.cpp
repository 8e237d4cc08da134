#include "CachedItemValidator.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A checksum file holds the digest as hex digits and nothing else.
constexpr qint64 kMd5HexLength = 32;

} // namespace

CachedItemValidator::CachedItemValidator(const QString& fileName, const QString& md5FileName,
                                         quint64 stepSize, const QByteArray& arrivedMd5Hex, QObject* parent)
    : QObject(parent), iFileName(fileName), iMd5FileName(md5FileName), iStepSize(stepSize > 0 ? stepSize : 1),
      iArrivedMd5Hex(arrivedMd5Hex.toLower())
{
}

CachedItemValidator::~CachedItemValidator()
{
    CloseFile();
}

bool CachedItemValidator::ExecuteStep()
{
    switch (iState) {
    case NotStarted:
        Prepare();
        iState = iErrorCode != ValidationError::NoError || iValid ? Done : Hashing;
        return iState == Done;
    case Hashing:
        if (HashStep() || iErrorCode != ValidationError::NoError) {
            iState = Done;
            return true;
        }
        return false;
    default:
        return iState == Done;
    }
}

void CachedItemValidator::Stop()
{
    if (iState != Hashing)
        return;
    iState = Done;
    iValid = false;
    iErrorCode = ValidationError::Aborted;
    CloseFile();
}

QByteArray CachedItemValidator::ComputedMd5Hex() const
{
    if (iValid || iErrorCode == ValidationError::Md5Mismatch)
        return iComputedMd5Hex;
    return QByteArray();
}

void CachedItemValidator::Prepare()
{
    const QFileInfo md5Info(iMd5FileName);
    if (!QFileInfo::exists(iFileName) || !md5Info.exists()) {
        iErrorCode = ValidationError::FileMissing;
        return;
    }
    iErrorCode = ValidationError::NoError;
    if (md5Info.size() != kMd5HexLength) {
        iErrorCode = ValidationError::Md5FileInvalid;
        return;
    }

    QFile md5File(iMd5FileName);
    if (!md5File.open(QIODevice::ReadOnly)) {
        iErrorCode = ValidationError::Md5FileUnreadable;
        return;
    }
    const QByteArray hex = md5File.readAll().toLower();
    md5File.close();
    if (hex.size() != kMd5HexLength || QByteArray::fromHex(hex).toHex() != hex) {
        iErrorCode = ValidationError::Md5FileInvalid;
        return;
    }
    iOriginalMd5Hex = hex;

    if (!iArrivedMd5Hex.isEmpty()) {
        // Taken while the bytes arrived: the first step ends the check.
        iComputedMd5Hex = iArrivedMd5Hex;
        iValid = iComputedMd5Hex == iOriginalMd5Hex;
        if (!iValid)
            iErrorCode = ValidationError::Md5Mismatch;
        return;
    }

    iBuffer.resize(static_cast<qsizetype>(iStepSize));
    iFile = new QFile(iFileName);
    if (!iFile->open(QIODevice::ReadOnly)) {
        iErrorCode = ValidationError::FileUnreadable;
        CloseFile();
    }
}

bool CachedItemValidator::HashStep()
{
    if (!iFile)
        return true;
    if (!iFile->atEnd()) {
        const qint64 count = iFile->read(iBuffer.data(), iBuffer.size());
        if (count > 0) {
            iHash.addData(QByteArrayView(iBuffer.constData(), count));
            return false;
        }
    }
    CloseFile();
    iComputedMd5Hex = iHash.result().toHex().toLower();
    if (iComputedMd5Hex == iOriginalMd5Hex)
        iValid = true;
    else
        iErrorCode = ValidationError::Md5Mismatch;
    return true;
}

void CachedItemValidator::CloseFile()
{
    if (!iFile)
        return;
    iFile->close();
    delete iFile;
    iFile = nullptr;
}
