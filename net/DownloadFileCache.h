#pragma once

#include "CacheReport.h"
#include "harbornet_export.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <vector>

class CachedItem;
class NetworkAccessManager;
class QFileDevice;
class ServerRequest;
class ValidationThread;

// One device's claim on one item.
struct CachePair
{
    QString iURL;
    QString iMUID;
};

// The folder of downloaded content for the devices: at most four transfers at a
// time (two of them bodies), resumption by byte range, a status file that
// survives restarts, MD5 validation of every file against its ".md5" companion
// and an XML job status for the browser link.
class HARBORNET_EXPORT DownloadFileCache : public QObject
{
    Q_OBJECT

public:
    DownloadFileCache(const NetworkAccessManager& networkAccess, const QString& folder,
                      QObject* parent = nullptr);
    ~DownloadFileCache() override;

    void StartCache(const QStringList& urls, const QString& muid);
    void Stop();

    // Queries.
    CachedItem* GetCachedItem(const QString& url);
    bool InPackageDownloadList(const QString& url);
    QList<CachedItem*> GetCachedItems();
    bool IsComplete();
    bool IsBusy(const QString& muid = QString());
    bool IsBusyValidating();
    bool HasCachedItemForDevice(const QString& muid);
    qint32 StatusCode(const QString& url);
    qint64 ContentLength(const QString& url);
    bool ConnectionRefused(const QString& url);
    qint64 GetBytesRequired();
    bool CheckAvailableFreeDiskSpace();
    // Whether `bytes` more can go to the disk beyond what the items still
    // need and the margin left free.
    bool HasRoomFor(qint64 bytes);
    // The item is to match a ".md5" companion that the server did not deny.
    bool HasChecksum(const CachedItem* item);
    QFileDevice* GetContentData(const QString& url);
    QFileDevice* GetCachedData(const QString& url, bool force);
    QByteArray GetResponseFromDisk(qint32 index) const;
    NetworkAccessManager* NetworkAccess() const { return iNetworkAccess; }
    const QString& Folder() const { return iFolder; }
    // The file that holds the content of the item with that index.
    QString ContentFilePath(qint32 index) const;

    static QString GetMd5FileUrl(const QString& url);
    static bool IsMd5File(const QString& url);
    Q_INVOKABLE bool IsMd5File(CachedItem* aItem) const;

    // Changes.
    CachedItem* AddCachedItem(const QString& url, const QString& muid);
    CachedItem* AddCachedItem(const QString& url);
    void RemoveCachedItems(const std::vector<CachePair>& pairs);
    void RemoveCachedItemsForDevice(const QString& muid);
    // Copies the item's file to target, which must not exist yet, and drops
    // the item; false (the item kept) when the copy fails.
    bool MoveContentData(const QString& url, const QString& target);
    void RemoveAll();
    void DeleteFromDisk();
    void RemoveEntryFromDisk(CachedItem* item);
    QFileDevice* PrepareCache(const QByteArray& headers, qint32 index, bool append);
    // An item wrote that many bytes of its content: once enough came since
    // the status file was last written, it is written again (see
    // kCheckpointBytes).
    void ContentWritten(qint64 bytes);

    // Job status.
    CacheReport GetReport();
    QByteArray GetJobStatus(const QString& muid);
    // The share of this run's bytes that arrived, in hundredths of a per cent,
    // and the seconds still to go at the pace of activeMs for that share.
    static quint64 DoneFraction(const CacheReport& report);
    static qint64 EstimateSeconds(quint64 fraction, qint64 activeMs);

    // Where the connectivity check goes when a download stalls: [Config]
    // HomePageURL of the application settings unless set here.
    void SetConnectivityCheckUrl(const QUrl& url) { iConnectivityCheckUrl = url; }
    const QUrl& ConnectivityCheckUrl() const { return iConnectivityCheckUrl; }
    // The pause of the paced validation ([Config] ValidationPacing); 0 = unpaced.
    void SetValidationPause(quint32 milliseconds) { iValidationPause = milliseconds; }
    quint32 ValidationPause() const { return iValidationPause; }
    // The most bytes an answer without a length may bring ([Config]
    // UnsizedDownloadLimitMiB).
    void SetUnsizedDownloadLimit(qint64 bytes) { iUnsizedDownloadLimit = bytes; }
    qint64 UnsizedDownloadLimit() const { return iUnsizedDownloadLimit; }
    static constexpr qint64 kDefaultUnsizedDownloadLimit = 4096LL * 1024 * 1024;

    static constexpr int kMaxRequests = 4;
    static constexpr int kMaxBodies = 2;
    static constexpr int kMaxResumes = 5;
    static constexpr int kMaxRestarts = 4;
    static constexpr quint32 kValidationPauseMs = 20;
    static constexpr int kStopWaitMs = 500;
    // While bodies download, the status file is brought up to date once
    // both this many bytes arrived and this long passed since it was last
    // written (whichever comes later), each time after the content files
    // are on the disk: a crash or a power cut costs at most that much of the
    // download, and a fast download does not wait on the disk more often.
    static constexpr qint64 kCheckpointBytes = 8 * 1024 * 1024;
    // While a status that could not be read lies set aside, the files of the
    // folder that no entry names may be what it listed: they stay as long
    // as the program keeps a cached file nobody asks for, counted from their
    // last write, and go after that (or once the user removes the status
    // set aside).
    static constexpr qint64 kKeepUnlistedDays = 30;
    static constexpr int kCheckpointIntervalMs = 2000;

signals:
    void complete();
    void interrupted();
    void paused();
    void started();
    void downloadStatus(QByteArray aStatus);
    void freeUpDiskSpace();
    void cacheWriteError();
    void downloadError(QString aURL);
    void validateCachedItems();

public slots:
    void onFinished();
    void onStalled();
    void onDownloadsStop();
    void onDownloadsStart(QString aMUID);
    void onBusyCachingCheckInternetConnection();
    void onCacheStatusPing(QString aMUID);
    void onValidationDone();
    // The computer is about to sleep: the downloads stop cleanly (every byte
    // that came on disk and in the status file), for the connections will not
    // outlive the sleep. On waking they go on from there; a job that was not
    // downloading, or that the user paused, stays as it was.
    void onSystemSleep();
    void onSystemWake();

private slots:
    void onCheckpoint();

private:
    bool SendRequests(bool reset);
    void Finished(CachedItem* item);
    void ResumeDownload(CachedItem* item);
    bool StartValidation();
    void ConnectItem(CachedItem* item, bool forwardErrors);
    CachedItem* CreateItem(const QString& url);
    void DeleteItem(CachedItem* item);
    bool IsEverythingDownloaded();
    // A file whose download broke off kMaxResumes times is given up for this
    // job (the next list or a retry starts it again): its job fails alone,
    // and the rest of the job goes on to its check and its install.
    bool IsGivenUp(const CachedItem* item) const;
    // Says once which files were given up; true when one was.
    bool ReportGivenUp();
    // A whole file waits for its check against its ".md5" companion.
    bool NeedsValidation();
    QString FilePath(const QString& name) const;
    QString ResponseFilePath(qint32 index) const;
    // Stops the downloads in flight and says so; nothing when none runs.
    void PauseIfDownloading();
    void ReadSettings();
    // Over the items of the device (every device when muid is empty): whether
    // one will not be obtained in this job, and whether all were obtained.
    void JobOutcome(const QString& muid, bool& failed, bool& obtained);

    // Status file.
    // False when the state could not be saved; the job is then stopped.
    bool StoreCacheStatus(bool stopping);
    void ReadCacheStatus();
    // The bytes of the item's content file that a read status file may
    // count: what it recorded, at most what the file holds; the file is cut
    // to that length.
    qint64 RecordedBytesOnDisk(qint32 index, qint64 recorded);
    QString CacheStatusFile(bool temporary) const;
    // Where a status that could not be read is set aside.
    QString UnreadableStatusFile() const;
    void DeleteAllNonCacheFilesFromCacheFolder();
    // After a status file that could not be read (to its end): it is set
    // aside as "cache-status.xml.unreadable" and written anew with what was
    // read.
    void RebuildUnreadableStatus();

    QString iFolder;
    QList<CachedItem*> iItems;
    // The same items by address: a lookup must not scan a long list (every
    // item looks up its ".md5" companion).
    QHash<QString, CachedItem*> iItemsByUrl;
    ValidationThread* iValidationThread = nullptr;
    CachedItem* iValidatingItem = nullptr;
    QRecursiveMutex iMutex;
    qint32 iLastIndex = 0;
    // New indexes went past the highest and started again at 1: they may
    // meet the index of an item read before.
    bool iIndexesWrapped = false;
    NetworkAccessManager* iNetworkAccess = nullptr;
    QElapsedTimer iJobClock;
    qint32 iLastElapsed = 0;
    qint32 iIdleTime = 0;
    CacheReport iLastReport;
    QDateTime iJobStart;
    QString iMUID;
    // The files given up in this job that were already reported.
    QSet<QString> iGivenUpReported;
    bool iStopped = true;
    bool iValidating = false;
    bool iCheckingConnection = false;
    // The status file could not be read to its end: the folder may hold
    // files of entries that were not read, and they are kept.
    bool iStatusUnreadable = false;
    // The downloads were stopped for a sleep and go on at the wake-up.
    bool iPausedForSleep = false;

    QUrl iConnectivityCheckUrl;
    quint32 iValidationPause = kValidationPauseMs;
    qint64 iUnsizedDownloadLimit = kDefaultUnsizedDownloadLimit;
    ServerRequest* iCheckRequest = nullptr;
    // Since the status file was last written: how long, and how many bytes
    // of content came.
    QElapsedTimer iCheckpointClock;
    qint64 iUnrecordedBytes = 0;
    bool iCheckpointQueued = false;
};
