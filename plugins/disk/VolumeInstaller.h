#pragma once

#include "InstalledRecord.h"
#include "UnitJob.h"
#include "UnitVolume.h"
#include "VolumeEjector.h"

#include <QString>
#include <QStringList>

#include <functional>

class IThreadInterrupt;

// Installs the unit's jobs onto its volume; runs on a worker thread.
//
// A content package is first read whole without writing anything: its
// digests are checked, its entries listed and held against what FAT can hold,
// and their room counted. Only then is it unpacked into a staging folder of
// the maker's folder; its files are brought to the disk, a journal naming
// them is written, and they are moved into place one rename each. A plain
// file is copied to the staging folder, checked against its MD5, and moved
// the same way. The record of what is installed is written last, atomically.
// A unit pulled out at any moment therefore holds each file old or new, never
// half; an install whose journal was written is finished on the next arrival
// (Recover), any other staging folder is removed there.
class VolumeInstaller
{
public:
    struct Result
    {
        quint32 iCode = 0;
        QString iText;
        qint64 iRoomNeeded = 0; // kNoRoom: the bytes the volume lacks
    };
    // progress: 0 to 10000 of the job.
    using ProgressFunction = std::function<void(int)>;

    static const char* const kJournalFile;
    static const char* const kStagedFolder;

    // ejector: the session's, whose Flush orders the steps on the volume
    // (none: the platform's flush).
    VolumeInstaller(const UnitVolume& volume, qint64 unitFreeSpace, IThreadInterrupt* interrupt,
                    Platform::IVolumeEjector* ejector = nullptr);

    // Finishes what was committed, removes what was abandoned; one line each
    // into done.
    void Recover(QStringList* done = nullptr);
    Result Install(const UnitJob& job, const ProgressFunction& progress = {});

    // The staging folder of a job.
    QString StagingFor(const UnitJob& job) const;
    // The free bytes of the file system holding path, its cluster size and
    // whether it is mounted read-only; -1 when it can't be told (a file
    // system that gives no size).
    static qint64 FreeBytes(const QString& path, qint64* clusterSize = nullptr, bool* readOnly = nullptr);

private:
    bool Interrupted() const;
    bool IsWritable() const;
    bool IsAlreadyInstalled(const UnitJob& job) const;
    Result InstallPackage(const UnitJob& job, const ProgressFunction& progress);
    Result InstallFile(const UnitJob& job, const ProgressFunction& progress);
    Result Commit(const UnitJob& job, const QString& staging, const QByteArrayList& files,
                  const ProgressFunction& progress);
    // Moves the journal's files into place; false with why.
    bool MoveIntoPlace(const QString& staging, const InstalledRecord::Entry& entry, QString& error);
    bool UpdateRecord(const InstalledRecord::Entry& entry, QString& error);
    bool PrepareStaging(const QString& staging, QString& error);
    // The staged files, relative to folder, in UTF-8 (as the record keeps them).
    static QByteArrayList FilesBelow(const QString& folder);
    static InstalledRecord::Entry RecordEntry(const UnitJob& job, const QByteArrayList& files);

    UnitVolume iVolume;
    qint64 iUnitFreeSpace;
    IThreadInterrupt* iInterrupt;
    Platform::IVolumeEjector* iEjector = nullptr;
};
