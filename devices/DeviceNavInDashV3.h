#pragma once

#include "DeviceNavMassStorage.h"
#include "unitbroker_export.h"

#include <QString>

// An in-dash unit of generation 3. Its maps live in a file-system image on the
// volume, which may be damaged and may be backed up before an installation.
class UNITBROKER_EXPORT DeviceNavInDashV3 : public DeviceNavMassStorage
{
public:
    enum FileSystemImageTypes
    {
        FileSystemImageExt3 = 0, // EXT3 loop-back image
        FileSystemImageZvfs = 1,
        FileSystemImageNone = 2
    };

    DeviceNavInDashV3() = default;
    DeviceNavInDashV3(const DeviceNavInDashV3& other) = default;
    explicit DeviceNavInDashV3(const DeviceNav& other);
    ~DeviceNavInDashV3() override;

    DeviceNavInDashV3& operator=(const DeviceNavInDashV3& other) = default;

    DeviceNav* Clone() const override;
    // Also the same unit when both volumes have the same path, in any letter case.
    bool DetectedSameDevice(const DeviceNav& other) const override;

    const QString& Version() const { return iVersion; }
    void SetVersion(const QString& version) { iVersion = version; }
    bool IsIdentified() const { return iIsIdentified; }
    void SetIsIdentified(bool identified) { iIsIdentified = identified; }
    const QString& BackupImagePath() const { return iBackupImagePath; }
    void SetBackupImagePath(const QString& path) { iBackupImagePath = path; }
    bool IsCorruptImage() const { return iIsCorruptImage; }
    void SetIsCorruptImage(bool corrupt) { iIsCorruptImage = corrupt; }

    // Finds the unit's file-system image on the volume: a ZVFS image first,
    // else an EXT3 loop-back image in "loopdir". False when there is none.
    static bool GetImageExt3(const QString& volumePath, QString& imagePath, FileSystemImageTypes& type);
    // The image on this record's volume, or an empty string.
    QString ImageExt3() const;
    // Whether the image file may be written: its own read-only mark counts
    // even for the administrator, who passes every access check.
    static bool IsImageWritable(const QString& imagePath);

private:
    QString iVersion;
    bool iIsIdentified = false;
    QString iBackupImagePath;
    bool iIsCorruptImage = false;
};
