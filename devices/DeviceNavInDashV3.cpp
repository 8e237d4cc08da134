#include "DeviceNavInDashV3.h"

#include "Logger.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kZvfsImage = QStringLiteral("ZORVIK.000");
const QString kZvfsSpareImage = QStringLiteral("ZORVIK.001");
const QString kLoopFolder = QStringLiteral("loopdir");
const QString kLoopImage = QStringLiteral("loopback.ex3");
const QString kLoopSpareImage = QStringLiteral("ext3_loopback");

QString NativePath(const QFileInfo& info)
{
    return QDir::toNativeSeparators(info.absoluteFilePath());
}

} // namespace

DeviceNavInDashV3::DeviceNavInDashV3(const DeviceNav& other) : DeviceNavMassStorage(other) {}

DeviceNavInDashV3::~DeviceNavInDashV3() = default;

DeviceNav* DeviceNavInDashV3::Clone() const
{
    return new DeviceNavInDashV3(*this);
}

bool DeviceNavInDashV3::DetectedSameDevice(const DeviceNav& other) const
{
    if (DeviceNav::DetectedSameDevice(other))
        return true;
    return QString::fromStdWString(Path()).toUpper() == QString::fromStdWString(other.Path()).toUpper();
}

bool DeviceNavInDashV3::GetImageExt3(const QString& volumePath, QString& imagePath,
                                     FileSystemImageTypes& type)
{
    static const char* const kTag = "DeviceNavInDashV3::GetImageExt3";
    imagePath.clear();
    type = FileSystemImageNone;
    Logger::LogTrace(kTag, QStringLiteral("Find ZVFS/EXT3 image at: %1").arg(volumePath));

    QDir volume(volumePath);
    if (volumePath.isEmpty() || !volume.exists())
        return false;

    const QFileInfo zvfs(volume, kZvfsImage);
    if (zvfs.isFile()) {
        imagePath = NativePath(zvfs);
        type = FileSystemImageZvfs;
        return true;
    }
    Logger::LogTrace(kTag, QStringLiteral("ZVFS mount point '%1' not found.").arg(kZvfsImage));

    const QFileInfo spare(volume, kZvfsSpareImage);
    if (spare.isFile()) {
        if (IsImageWritable(spare.filePath())) {
            imagePath = NativePath(spare);
            type = FileSystemImageZvfs;
            return true;
        }
        Logger::LogWarning(
            kTag, QStringLiteral("ZVFS mount point '%1' exists but read-only.").arg(NativePath(spare)));
    } else {
        Logger::LogTrace(kTag, QStringLiteral("ZVFS mount point '%1' not found.").arg(kZvfsSpareImage));
    }

    QDir loop(volume);
    if (!loop.cd(kLoopFolder)) {
        Logger::LogWarning(kTag, QStringLiteral("Dir does not exist: '%1'").arg(kLoopFolder));
        return false;
    }
    for (const QString& name : {kLoopImage, kLoopSpareImage}) {
        const QFileInfo image(loop, name);
        if (image.isFile()) {
            imagePath = NativePath(image);
            type = FileSystemImageExt3;
            return true;
        }
        Logger::LogTrace(kTag, QStringLiteral("EXT3 mount point '%1' not found.").arg(name));
    }
    return false;
}

QString DeviceNavInDashV3::ImageExt3() const
{
    const QString volume = QString::fromStdWString(Path());
    if (volume.isEmpty()) {
        Logger::LogWarning("DeviceNavInDashV3::ImageExt3", QStringLiteral("missing volume"));
        return QString();
    }
    QString image;
    FileSystemImageTypes type = FileSystemImageNone;
    GetImageExt3(volume, image, type);
    return image;
}

bool DeviceNavInDashV3::IsImageWritable(const QString& imagePath)
{
    const QFileInfo info(imagePath);
    return info.isFile() && info.isWritable() && info.permission(QFileDevice::WriteOwner);
}
