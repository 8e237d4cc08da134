#pragma once

#include "harbornet_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>

#include <memory>

class CachedItemWriter;
class DownloadFileCache;
class NetworkAccessManager;
class QTimer;
class RunningMd5;

// One URL of the download cache: how much of the file is on disk, the
// resumable requests that fetch the rest, and the devices (MUIDs) that want it.
// The status code is the cache's own vocabulary (0, 200, 206, 503/504 or a
// final failure) derived from the HTTP answers.
class HARBORNET_EXPORT CachedItem : public QObject
{
    Q_OBJECT

public:
    CachedItem(const QString& url, DownloadFileCache& cache, qint32 index, qint32 statusCode,
               qint64 contentLength, qint64 cacheLength, quint32 timestamp, bool validated,
               const QByteArray& computedMd5Hex, QObject* parent = nullptr);
    ~CachedItem() override;

    const QString& URL() const { return iURL; }
    qint32 Index() const { return iIndex; }
    qint32 StatusCode() const { return iStatusCode; }
    qint32 ServerStatusCode() const { return iServerStatusCode; }
    // Finished with an answer other than the file.
    bool IsRefused() const;
    qint32 Percentage() const { return iPercentage; }
    qint32 ResumeCount() const { return iResumeCount; }
    qint32 RestartCount() const { return iRestartCount; }
    qint64 ContentLength() const { return iContentLength; }
    qint64 CacheLength() const { return iCacheLength; }
    qint64 ResumeLength() const { return iResumeLength; }
    const QStringList& MUIDs() const { return iMUIDs; }
    QNetworkReply::NetworkError Error() const { return iError; }
    const QString& ErrorString() const { return iErrorString; }
    bool Md5Validated() const { return iMd5Validated; }
    const QByteArray& ComputedMd5Hex() const { return iComputedMd5Hex; }
    // The MD5 of the file, taken while it arrived in one request from its
    // first byte to its last; empty when it came in several pieces.
    const QByteArray& ArrivedMd5Hex() const { return iArrivedMd5Hex; }
    const QDateTime& CacheTimestamp() const { return iCacheTimestamp; }
    bool IsComplete() const { return iComplete; }
    bool InCache() const { return iInCache; }
    bool IsHead() const { return iIsHead; }
    bool ServerRespectBytes() const { return iServerRespectBytes; }

    bool IsBusy() const;
    bool IsStartable() const;

    void SetStatusCode(qint32 code);
    void ResetResumeCount() { iResumeCount = 0; }
    void UpdateInCache() { iInCache = iComplete; }
    void SetMd5Validated(bool valid, const QByteArray& computedMd5Hex);
    // Forgets the bytes on disk: the next request fetches the whole file.
    void ResetLengths();

    bool AddMUID(const QString& muid);
    int RemoveMUID(const QString& muid);
    bool HasMUID(const QString& muid) const;
    bool IsApplicationUpdate() const;

    bool SendRequest(bool head);
    void StopCaching();
    // Brings the bytes written so far (CacheLength()) onto the disk itself,
    // so that a record of them survives a power cut. True when no file is
    // open; false, with the reason in error, when the disk refused.
    bool SyncContent(QString* error);

    static QString ETagFromResponse(const QByteArray& headers);
    QString ETagFromResponseFromDisk() const;

    QString toString() const;

    // Test seam: every delay of the item (the 60 s stall limit, its 1 s watch
    // and the 10 s resume delay) is multiplied by this factor. 1 in the program.
    static void SetTimeScaleForTesting(double scale);
    static int ScaledMs(int milliseconds);

    static constexpr int kStallLimitMs = 60000;
    static constexpr int kProgressIntervalMs = 1000;
    static constexpr int kResumeDelayMs = 10000;
    static constexpr qint64 kReplyBufferSize = 1024 * 1024;
    // The status of an item whose answer ran past what the file may hold.
    static constexpr qint32 kStatusTooLarge = 413;
    // A ".md5" companion holds 32 hex digits; a larger one is not a checksum.
    static constexpr qint64 kMaxChecksumLength = 1024;
    // The most bytes read and dropped of an answer that is not the file (an
    // error page, a range that can't be placed) before it is cut short.
    static constexpr qint64 kMaxDroppedBody = 64 * 1024;

signals:
    void finished();
    void stalled();
    void freeUpDiskSpace();
    void cacheWriteError();

public slots:
    void onMetaDataChanged();
    void read();
    void onError(QNetworkReply::NetworkError aError);
    void onRequestFinished();
    void onProgressTimeout();
    void onSendRequest();

private:
    void UpdatePercentage();
    void Cleanup();
    void CheckResumedRange();
    // The Content-Length of the answer, 0 when it names none.
    qint64 ReplyContentLength() const;
    static bool IsResumableStatus(qint32 code);
    bool IsMd5Item() const;
    // A ".md5" companion too large to be one: taken as missing (404).
    void RefuseChecksum();
    // An answer whose body can't be the file: the request ends without
    // writing, as a failed attempt the resume count sees.
    void RefuseAnswer(const QString& reason);
    // The body ran past its bound: the item fails for good and its bytes
    // leave the disk.
    void FailTooLarge(const QString& reason);
    // Writes the gathered block; on a refused write stops the transfer and
    // reports it. False then.
    bool WriteBlock();
    // The hashing of the arriving file stops for good.
    void StopHashing();
    // An answer whose body is dropped ran too long: it ends as if the
    // server had ended it there.
    void EndDroppedAnswer();

    QNetworkReply* iReply = nullptr;
    QTimer* iProgressTimer = nullptr;
    QDateTime iLastActivity;
    const QString iURL;
    std::unique_ptr<CachedItemWriter> iFile;
    DownloadFileCache& iCache;
    qint32 iIndex;
    qint32 iStatusCode;
    qint32 iServerStatusCode = 0;
    qint32 iPercentage = 0;
    qint32 iResumeCount = 0;
    qint32 iRestartCount = 0;
    qint64 iContentLength;
    qint64 iCacheLength;
    qint64 iResumeLength;
    QStringList iMUIDs;
    QNetworkReply::NetworkError iError = QNetworkReply::NoError;
    QString iErrorString;
    QDateTime iCacheTimestamp;
    bool iComplete = false;
    bool iInCache = false;
    bool iServerRespectBytes = false;
    bool iIsHead = false;
    bool iRequestDelayed = false;
    bool iMd5Validated = false;
    QByteArray iComputedMd5Hex;
    // Only while a file is hashed on its way in.
    std::unique_ptr<RunningMd5> iRunningMd5;
    bool iHashing = false;
    QByteArray iArrivedMd5Hex;
    // A resumed answer whose bytes start neither where the file ends nor at its
    // beginning: writing them anywhere would corrupt the file.
    bool iDiscardBody = false;
    // Something (headers or data) arrived since the request went out; kept as a
    // flag because on a fast link it arrives within the millisecond of sending.
    bool iResponded = false;
    // The request asked for the bytes after those on disk.
    bool iRangeRequested = false;
    // The most bytes the file may reach with this answer: the length the
    // cache expects, else the cache's limit for an answer without a length.
    qint64 iBodyLimit = 0;
    // No length is known: the disk's reserve is checked block by block.
    bool iUnsized = false;
    // Bytes of this answer read and dropped.
    qint64 iDropped = 0;
    NetworkAccessManager* iNetworkAccess = nullptr;

    static double sTimeScale;
};
