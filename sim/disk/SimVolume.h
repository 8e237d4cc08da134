#pragma once

#include <QString>

// A storage unit's volume on this computer: by default a FAT32 file system
// made with mkfs.vfat in an image beside the mount point, mounted through a
// loop device (root with loop devices and vfat in the kernel), else through
// FUSE (fusefat, where /dev/fuse is there); otherwise a plain folder.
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

    // How a FAT volume is mounted.
    enum class Way
    {
        None,
        Loop,
        Fuse
    };

    // Makes the volume; says which kind in kind ("fat32" or "folder"), how it
    // is mounted in way and, when not through a loop device, why in reason.
    bool Make(const Options& options, QString& kind, QString& reason, QString& error);
    Way MountWay() const;
    static const char* WayName(Way way);
    // Mounted read-only, or writable again.
    bool SetReadOnly(bool readOnly, QString& error);
    // Pulled out: a FAT volume is unmounted (its image stays), a folder
    // moved aside to DIR.pulled. Plugged in again: mounted, or moved back.
    bool Pull(QString& error);
    bool Plug(QString& error);
    // Kept for a later run: a FAT volume is unmounted (its image, with
    // everything written on it, stays), a folder stays as it is.
    bool Keep(QString& error);
    // Unmounts and removes the volume (and its image).
    bool Remove(QString& error);

    QString ImagePath() const { return iMountPath + QStringLiteral(".img"); }
    QString PulledPath() const { return iMountPath + QStringLiteral(".pulled"); }
    // Beside the image of a volume mounted through FUSE.
    QString FuseMarkPath() const { return iMountPath + QStringLiteral(".fuse"); }
    bool IsMounted() const;

    static QByteArray IdentityDocument(const Options& options);

private:
    bool MakeFat(const Options& options, QString& reason);
    bool MountFat(QString& error);
    bool MountFuse(bool readOnly, QString& error);
    // Unmounts the FUSE volume and waits for its driver to end (ended
    // outright should it linger, as a unit pulled out would have it).
    bool UnmountFuse(QString& error);
    // The running fusefat processes of this volume's image.
    QList<qint64> FuseDrivers() const;
    bool EndFuseDrivers(int waitMs);
    bool FuseReadOnly() const;
    // The free bytes of the image, read by mtools (before it is mounted).
    qint64 FreeOnImage() const;
    void FillUntil(qint64 free);
    bool WriteIdentity(const Options& options, QString& error);

    QString iMountPath;
    qint64 iFreshFree = -1;
};
