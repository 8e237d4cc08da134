#pragma once

#include <QByteArray>
#include <QString>

// One job of a unit that the program installs itself: a file of the download
// cache claimed by the unit, and how far its install has come.
struct UnitJob
{
    enum class Status
    {
        Pending,
        Started,
        Finished
    };

    // Result codes, as units report them: 10000 to 10099 is success.
    static constexpr quint32 kInstalled = 10000;
    static constexpr quint32 kAlreadyInstalled = 10001;
    static constexpr quint32 kInvalid = 20002;      // digest or checksum mismatch
    static constexpr quint32 kNotCached = 20003;    // not (yet) whole and validated in the cache
    static constexpr quint32 kNoRoom = 20004;       // the volume has not enough free space
    static constexpr quint32 kReadOnly = 20005;     // the volume can't be written
    static constexpr quint32 kEntryRefused = 20006; // an entry the unit's file system can't hold
    static constexpr quint32 kNotWritten = 20007;   // an entry could not be written or was dropped
    static constexpr quint32 kInterrupted = 20008;  // the unit went away

    static bool IsSuccess(quint32 code) { return code >= 10000 && code <= 10099; }

    // What to install.
    quint32 iId = 0; // the cache's index of the file: stable while it is cached
    QString iUrl;
    QString iName;      // the last part of the URL's path
    QString iCachePath; // the cached file; empty when the cache does not hand it out
    qint64 iSize = 0;
    QByteArray iMd5Hex;      // the digest the cache validated; empty when none
    bool iValidated = false; // matched its ".md5" companion
    // Why the file can't go to the unit (not fetched, not whole, not
    // validated); empty when it can. Such a job has no iCachePath.
    QString iRefusal;
    // The code such a job fails with: kInvalid where every copy that came
    // failed its checksum (fetching it again may help), else kNotCached.
    quint32 iRefusalCode = kNotCached;

    // How far it came.
    Status iStatus = Status::Pending;
    quint32 iStatusCode = 0;
    QString iStatusText;
    qint64 iRoomNeeded = 0; // kNoRoom: the bytes the volume lacks, 0 when not told
    qint64 iStartTime = 0;  // seconds since 1970, 0: not yet
    qint64 iEndTime = 0;
    int iProgress = 0; // 0 to 10000
};
