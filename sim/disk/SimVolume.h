#pragma once

#include <QString>

// A storage unit's volume on this computer: by default a FAT32 file system
// made with mkfs.vfat in an image beside the mount point and mounted through a
// loop device (root with loop devices and vfat); otherwise a plain folder.
// The unit's identity file is written on it.
class SimVolume
{
public:
    struct Options
    {
        QString iMuid = QStringLiteral("DISKUNIT0001");
        QString iName = QStringLiteral("Kestrova Go 500");
        QString iModel = QStringLiteral("go500");
        QString iVersion = QStringLiteral("3.2.1");
        int iSizeMib = 64;
        qint64 iFree = -1; // bytes left for content; -1: all of it
        bool iReadOnly = false;
        bool iFolder = false; // a plain folder even where FAT could be made
        bool iNoIdentity = false;
    };

    explicit SimVolume(const QString& mountPath);

    // Makes the volume; says which kind in kind ("fat32" or "folder") and,
    // for a folder, why in reason.
    bool Make(const Options& options, QString& kind, QString& reason, QString& error);
    // Mounted read-only, or writable again.
    bool SetReadOnly(bool readOnly, QString& error);
    // Pulled out: a FAT volume is unmounted (its image stays), a folder
    // moved aside to DIR.pulled. Plugged in again: mounted, or moved back.
    bool Pull(QString& error);
    bool Plug(QString& error);
    // Unmounts and removes the volume (and its image).
    bool Remove(QString& error);

    QString ImagePath() const { return iMountPath + QStringLiteral(".img"); }
    QString PulledPath() const { return iMountPath + QStringLiteral(".pulled"); }
    bool IsMounted() const;

    static QByteArray IdentityDocument(const Options& options);

private:
    bool MakeFat(const Options& options, QString& reason);
    bool MountFat(QString& error);
    bool WriteIdentity(const Options& options, QString& error);

    QString iMountPath;
};
