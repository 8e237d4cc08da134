#include "CachedItem.h"

#include "CachedItemWriter.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "RunningMd5.h"
#include "SystemConfig.h"

#include <QFileDevice>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

double CachedItem::sTimeScale = 1.0;

namespace {

constexpr qint32 kStatusNone = 0;
constexpr qint32 kStatusOk = 200;
constexpr qint32 kStatusPartial = 206;
constexpr qint32 kStatusRangeNotSatisfiable = 416;

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The first byte position and the total of a "Content-Range: bytes
// first-last/total" value; -1 for the first when the value names no byte
// range, and for the total when it is unknown ("*") or not named.
struct ContentRange
{
    qint64 first = -1;
    qint64 total = -1;
};

ContentRange ParseContentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)\\s*-(?:\\s*\\d+\\s*/\\s*(\\d+)\\s*$)?"),
        QRegularExpression::CaseInsensitiveOption);
    ContentRange range;
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return range;
    bool ok = false;
    const qint64 first = match.captured(1).toLongLong(&ok);
    if (ok)
        range.first = first;
    if (match.hasCaptured(2)) {
        const qint64 total = match.captured(2).toLongLong(&ok);
        if (ok)
            range.total = total;
    }
    return range;
}

} // namespace

CachedItem::CachedItem(const QString& url, DownloadFileCache& cache, qint32 index, qint32 statusCode,
                       qint64 contentLength, qint64 cacheLength, quint32 timestamp, bool validated,
                       const QByteArray& computedMd5Hex, QObject* parent)
    : QObject(parent), iURL(url), iCache(cache), iIndex(index), iStatusCode(statusCode),
      iContentLength(contentLength), iCacheLength(cacheLength), iResumeLength(cacheLength),
      iComputedMd5Hex(computedMd5Hex)
{
    if (iStatusCode == kStatusOk && iContentLength > 0 && iContentLength > iCacheLength)
        iStatusCode = kStatusPartial;
    UpdatePercentage();
    iInCache = iComplete;
    iMd5Validated = validated && iComplete;
    if (timestamp != 0)
        iCacheTimestamp = QDateTime::fromSecsSinceEpoch(timestamp);
}

CachedItem::~CachedItem()
{
    // The cache that judges the disk's reserve may be gone already: what was
    // not written when the item was stopped is not written now.
    if (iFile)
        iFile->Discard();
    Cleanup();
}

void CachedItem::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

int CachedItem::ScaledMs(int milliseconds)
{
    return static_cast<int>(std::lround(milliseconds * sTimeScale));
}

bool CachedItem::IsResumableStatus(qint32 code)
{
    return code == kStatusNone || code == kStatusOk || code == kStatusPartial || code == 503 || code == 504;
}

bool CachedItem::IsRefused() const
{
    return IsComplete() && iStatusCode != kStatusNone && iStatusCode != kStatusOk &&
           iStatusCode != kStatusPartial;
}

bool CachedItem::IsBusy() const
{
    return iReply != nullptr || iRequestDelayed;
}

bool CachedItem::IsStartable() const
{
    if (IsBusy() || iComplete)
        return false;
    return iStatusCode == kStatusNone || iStatusCode == kStatusPartial || iStatusCode == 503 ||
           iStatusCode == 504;
}

void CachedItem::SetStatusCode(qint32 code)
{
    if (iIsHead)
        code = kStatusPartial;
    if (code == kStatusOk && !(iContentLength > 0 && iContentLength <= iCacheLength))
        code = kStatusPartial;
    iStatusCode = code;
    if (!IsResumableStatus(code))
        iComplete = true;
}

void CachedItem::UpdatePercentage()
{
    if (!IsResumableStatus(iStatusCode)) {
        iComplete = true;
        return;
    }
    if (iContentLength != 0 && iContentLength == iCacheLength) {
        iComplete = true;
        iPercentage = 100;
        SetStatusCode(kStatusOk);
        return;
    }
    iComplete = false;
    iPercentage = iContentLength != 0 ? static_cast<qint32>(iCacheLength * 100 / iContentLength) : 0;
}

void CachedItem::SetMd5Validated(bool valid, const QByteArray& computedMd5Hex)
{
    iComputedMd5Hex = computedMd5Hex;
    if (!valid) {
        iArrivedMd5Hex.clear();
        iComplete = false;
        iContentLength = 0;
        iCacheLength = 0;
        iResumeLength = 0;
        iPercentage = 0;
        if (iStatusCode == kStatusOk)
            iStatusCode = kStatusNone;
        ++iRestartCount;
    }
    iMd5Validated = valid;
}

void CachedItem::ResetLengths()
{
    iArrivedMd5Hex.clear();
    iComplete = false;
    iContentLength = 0;
    iCacheLength = 0;
    iResumeLength = 0;
    iPercentage = 0;
    iMd5Validated = false;
    if (iStatusCode == kStatusOk)
        iStatusCode = kStatusNone;
}

bool CachedItem::AddMUID(const QString& muid)
{
    if (iMUIDs.contains(muid))
        return false;
    iMUIDs.append(muid);
    return true;
}

int CachedItem::RemoveMUID(const QString& muid)
{
    iMUIDs.removeAll(muid);
    return static_cast<int>(iMUIDs.size());
}

bool CachedItem::HasMUID(const QString& muid) const
{
    return iMUIDs.contains(muid.toUpper());
}

bool CachedItem::IsApplicationUpdate() const
{
    return iMUIDs.contains(SystemConfig::ApplicationShortName());
}

bool CachedItem::SendRequest(bool head)
{
    if (IsBusy()) {
        Logger::LogInformation("CachedItem::SendRequest",
                               QStringLiteral("Already caching URL: %1").arg(iURL));
        return false;
    }
    if (iComplete || !IsResumableStatus(iStatusCode) || iStatusCode == kStatusOk) {
        Logger::LogInformation("CachedItem::SendRequest",
                               QStringLiteral("Is not startable. URL: %1").arg(iURL));
        return false;
    }
    Logger::LogInformation("CachedItem::SendRequest", QStringLiteral("URL: %1").arg(iURL));
    if (iStatusCode != kStatusPartial) {
        iContentLength = 0;
        iCacheLength = 0;
        iPercentage = 0;
    }
    if (!iIsHead && iStatusCode != kStatusNone)
        ++iResumeCount;

    iIsHead = head;
    iServerRespectBytes = false;

    if (iResumeCount == 0) {
        onSendRequest();
    } else {
        const int delay = ScaledMs(kResumeDelayMs);
        Logger::LogInformation(
            "CachedItem::SendRequest",
            QStringLiteral("The download was resumed %1 times; delaying the request for %2 "
                           "mseconds, URL: %3")
                .arg(iResumeCount)
                .arg(kResumeDelayMs)
                .arg(iURL));
        iRequestDelayed = true;
        RegisteredTimer::singleShot(delay, this, [this] { onSendRequest(); });
    }
    return true;
}

void CachedItem::onSendRequest()
{
    iServerStatusCode = 0;
    iDiscardBody = false;
    iResponded = false;
    iDropped = 0;
    QNetworkRequest request{QUrl(iURL)};
    // The cache follows no redirect: the item is the URL it was given.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
    request.setRawHeader("Accept", "*/*");
    // Byte counts and ranges refer to the file itself, never to a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");

    const QString etag = ETagFromResponseFromDisk();
    iRangeRequested = !iIsHead && iCacheLength != 0 && iContentLength != 0 && !etag.isEmpty();
    if (iRangeRequested) {
        request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(iCacheLength).toLatin1());
        request.setRawHeader("If-Range", etag.toLatin1());
    }

    iError = QNetworkReply::NoError;
    iErrorString.clear();
    if (iNetworkAccess)
        iNetworkAccess->deleteLater();
    iNetworkAccess = iCache.NetworkAccess()->Clone(this);

    Logger::LogInformation("CachedItem::onSendRequest", QStringLiteral("Sending... %1").arg(toString()));

    iReply = iIsHead ? iNetworkAccess->head(request) : iNetworkAccess->get(request);
    // Bounded, so that a download faster than the disk and the hashing waits
    // in the socket instead of piling up in memory.
    iReply->setReadBufferSize(kReplyBufferSize);
    connect(iReply, &QNetworkReply::metaDataChanged, this, &CachedItem::onMetaDataChanged);
    connect(iReply, &QNetworkReply::readyRead, this, &CachedItem::read);
    connect(iReply, &QNetworkReply::finished, this, &CachedItem::onRequestFinished);
    connect(iReply, &QNetworkReply::errorOccurred, this, &CachedItem::onError);

    iCacheTimestamp = QDateTime::currentDateTime();
    iLastActivity = iCacheTimestamp;
    iRequestDelayed = false;

    iProgressTimer = new QTimer(this);
    iProgressTimer->setInterval(ScaledMs(kProgressIntervalMs));
    connect(iProgressTimer, &QTimer::timeout, this, &CachedItem::onProgressTimeout);
    iProgressTimer->start();
}

QString CachedItem::ETagFromResponse(const QByteArray& headers)
{
    qsizetype position = 0;
    while (position < headers.size()) {
        const qsizetype end = headers.indexOf("\r\n", position);
        if (end < 0)
            break;
        const QByteArray line = headers.mid(position, end - position);
        if (line.isEmpty())
            break;
        // Header names are case-insensitive (HTTP/2 writes them in lower case).
        const qsizetype separator = line.indexOf(':');
        if (separator == 4 && line.left(4).compare("etag", Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(line.mid(separator + 1)).trimmed();
        position = end + 2;
    }
    return QString();
}

QString CachedItem::ETagFromResponseFromDisk() const
{
    return ETagFromResponse(iCache.GetResponseFromDisk(iIndex));
}

void CachedItem::onMetaDataChanged()
{
    if (!iReply)
        return;
    iLastActivity = QDateTime::currentDateTime();
    iResponded = true;
    // The files are prepared once per answer; a repeated notice changes nothing.
    if (iFile)
        return;
    iServerStatusCode = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    SetStatusCode(iIsHead ? kStatusPartial : iServerStatusCode);

    // Only a body that would be written is judged; an error page is dropped anyway.
    const bool content = iServerStatusCode == kStatusOk || iServerStatusCode == kStatusPartial;
    if (content && IsMd5Item() && ReplyContentLength() > kMaxChecksumLength) {
        RefuseChecksum();
        return;
    }
    const QByteArray encoding = iReply->rawHeader("Content-Encoding").trimmed().toLower();
    if (content && !iIsHead && !encoding.isEmpty() && encoding != "identity") {
        // Asked for identity: an encoded body is not the file's bytes, and
        // its lengths are not the file's lengths.
        RefuseAnswer(QStringLiteral("Answer with Content-Encoding %1 refused. URL: %2")
                         .arg(QString::fromLatin1(encoding), iURL));
        return;
    }

    const bool resumed = !iIsHead && iCacheLength != 0;
    if (resumed && iServerStatusCode != kStatusOk && iServerStatusCode != kStatusPartial &&
        iServerStatusCode != kStatusRangeNotSatisfiable) {
        // An error answer says nothing about the file: the bytes on disk and the
        // stored response (with the ETag that resumes them) stay as they are. A
        // busy server leaves the item resumable from where it stopped.
        if (iServerStatusCode == 503 || iServerStatusCode == 504)
            iStatusCode = kStatusPartial;
        UpdatePercentage();
        return;
    }

    // A GET answer without a length keeps the length the file is known to
    // have (from a HEAD before it) as its bound.
    if (resumed) {
        CheckResumedRange();
    } else if (const qint64 answered = ReplyContentLength(); answered > 0 || iIsHead || IsMd5Item()) {
        iContentLength = answered;
    }

    iResumeLength = iCacheLength;
    UpdatePercentage();

    if (!iCache.CheckAvailableFreeDiskSpace()) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }

    QByteArray headerText;
    for (const QNetworkReply::RawHeaderPair& header : iReply->rawHeaderPairs())
        headerText += header.first + ": " + header.second + "\r\n";
    headerText += "\r\n";

    QFileDevice* file = iCache.PrepareCache(headerText, iIndex, iResumeLength != 0);
    if (!file) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    iFile = std::make_unique<CachedItemWriter>(file);
    iUnsized = iContentLength <= 0 && !IsMd5Item();
    iBodyLimit = IsMd5Item() ? kMaxChecksumLength : iUnsized ? iCache.UnsizedDownloadLimit() : iContentLength;
    // A file written from its first byte is hashed as it arrives, so that
    // its check needs no second reading; only a file that has a checksum to
    // match is hashed at all.
    iArrivedMd5Hex.clear();
    iHashing = iResumeLength == 0 && !iDiscardBody && !iIsHead && iCache.HasChecksum(this);
    if (iHashing) {
        if (!iRunningMd5)
            iRunningMd5 = std::make_unique<RunningMd5>();
        iRunningMd5->Restart();
        iFile->SetPieceWritten([this](const QByteArray& piece) {
            if (iHashing)
                iRunningMd5->Add(piece);
        });
    }
    if (iIsHead) {
        Logger::LogInformation("CachedItem::onMetaDataChanged",
                               QStringLiteral("HEAD request done... %1").arg(toString()));
        Cleanup();
        emit finished();
        return;
    }
    Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("Caching... %1").arg(toString()));
}

qint64 CachedItem::ReplyContentLength() const
{
    bool ok = false;
    const qint64 length = iReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok ? length : 0;
}

// A resumed request: decide whether the answer continues the file on disk.
void CachedItem::CheckResumedRange()
{
    QByteArray rangeValue;
    QByteArray contentRange;
    for (const QNetworkReply::RawHeaderPair& header : iReply->rawHeaderPairs()) {
        const QByteArray name = header.first.toLower();
        if (name.contains("accept-ranges")) {
            rangeValue = header.second;
        } else if (name.contains("content-range")) {
            rangeValue = header.second;
            contentRange = header.second;
            break;
        }
    }
    const QByteArray lowered = rangeValue.toLower();
    const qsizetype bytes = lowered.indexOf("bytes");
    iServerRespectBytes = bytes >= 0 && !lowered.mid(bytes + 5).trimmed().isEmpty();

    if (iServerStatusCode == kStatusOk) {
        // The whole file came back (the ETag changed or the server ignores
        // ranges), and a changed file may have changed its size: the old one
        // would leave a shorter file looking unfinished, or a longer one past
        // 100 %.
        iCacheLength = 0;
        iResumeLength = 0;
        // Without a length of its own the answer is held to the one known.
        if (const qint64 answered = ReplyContentLength(); answered > 0)
            iContentLength = answered;
    } else if (iStatusCode == kStatusRangeNotSatisfiable) {
        // Nothing lies beyond what is on disk: the file is whole.
        iContentLength = iCacheLength;
        SetStatusCode(kStatusOk);
    } else if (iServerStatusCode == kStatusPartial) {
        // Append only where the file ends. A range from the beginning replaces
        // the file; one from anywhere else (or none named at all) can't be
        // placed and is dropped with the cached bytes, so that the next request
        // starts over.
        const ContentRange answered = ParseContentRange(contentRange);
        const qint64 start = answered.first;
        const qint64 total = answered.total;
        if (total >= 0 && iContentLength != 0 && total != iContentLength) {
            // Another version of the file, whatever its ETag says: its bytes
            // must not be appended to the old ones. The next request fetches
            // it whole.
            Logger::LogWarning("CachedItem::CheckResumedRange",
                               QStringLiteral("Range answer for a file of %1 bytes instead of %2; URL: %3")
                                   .arg(total)
                                   .arg(iContentLength)
                                   .arg(iURL));
            iServerRespectBytes = false;
            iCacheLength = 0;
            iResumeLength = 0;
            iContentLength = 0;
            iDiscardBody = true;
        } else if (start != iCacheLength) {
            Logger::LogWarning("CachedItem::CheckResumedRange",
                               QStringLiteral("Range answer starts at %1 instead of %2; URL: %3")
                                   .arg(start)
                                   .arg(iCacheLength)
                                   .arg(iURL));
            iServerRespectBytes = false;
            iCacheLength = 0;
            iResumeLength = 0;
            iDiscardBody = start != 0;
        }
    } else if (!iServerRespectBytes) {
        iCacheLength = 0;
        iResumeLength = 0;
    }
}

void CachedItem::read()
{
    if (!iFile || !iReply)
        return;
    iLastActivity = QDateTime::currentDateTime();
    iResponded = true;
    const bool keep =
        (iServerStatusCode == kStatusOk || iServerStatusCode == kStatusPartial) && !iDiscardBody;
    while (iReply && iReply->bytesAvailable() > 0) {
        if (!keep) {
            iDropped += qMax<qint64>(0, iReply->skip(iReply->bytesAvailable()));
            if (iDropped > kMaxDroppedBody) {
                EndDroppedAnswer();
                return;
            }
            continue;
        }
        const qint64 held = iCacheLength + iFile->Buffered();
        if (iReply->bytesAvailable() > iBodyLimit - held) {
            if (IsMd5Item())
                RefuseChecksum();
            else
                FailTooLarge(QStringLiteral("Answer longer than the %1 bytes the file may have%2; URL: %3")
                                 .arg(iBodyLimit)
                                 .arg(iUnsized ? QStringLiteral(" without a length") : QString())
                                 .arg(iURL));
            return;
        }
        if (iFile->Fill(*iReply, iReply->bytesAvailable()) <= 0)
            break;
        if (iFile->IsFull() && !WriteBlock())
            return;
    }
}

bool CachedItem::WriteBlock()
{
    const qint64 size = iFile->Buffered();
    if (size == 0)
        return true;
    // The checksum turned out missing while the file came: nothing to hash for.
    if (iHashing && !iCache.HasChecksum(this))
        StopHashing();
    if (iUnsized && !iCache.HasRoomFor(size)) {
        FailTooLarge(
            QStringLiteral("Answer without a length reached the disk's reserve after %1 bytes; URL: %2")
                .arg(iCacheLength)
                .arg(iURL));
        return false;
    }
    const qint64 before = iFile->Written();
    const bool whole = iFile->Flush();
    const qint64 written = iFile->Written() - before;
    if (written > 0) {
        iCacheLength += written;
        // Only bytes that continue the file are progress: a server that
        // ignores the range and always ends short must still run out of
        // resumes.
        if (!iRangeRequested || iServerStatusCode == kStatusPartial)
            iResumeCount = 0;
        UpdatePercentage();
        iCache.ContentWritten(written);
    }
    if (whole)
        return true;
    Logger::LogWarning(
        "CachedItem::WriteBlock",
        QStringLiteral("Write error: '%1' to file '%2'").arg(iFile->ErrorString()).arg(iIndex));
    StopHashing();
    StopCaching();
    iStatusCode = kStatusPartial;
    emit cacheWriteError();
    return false;
}

void CachedItem::EndDroppedAnswer()
{
    Logger::LogWarning("CachedItem::EndDroppedAnswer",
                       QStringLiteral("An answer that is not the file ran past %1 bytes and was cut short. "
                                      "Server status code: %2; URL: %3")
                           .arg(kMaxDroppedBody)
                           .arg(iServerStatusCode)
                           .arg(iURL));
    Cleanup();
    // The status its headers gave holds; a resumable one resumes.
    if (!iIsHead && !iComplete) {
        iErrorString =
            QStringLiteral("Cache error. An answer that is not the file was cut short. ") + toString();
        SetStatusCode(kStatusPartial);
    }
    emit finished();
}

void CachedItem::StopHashing()
{
    iHashing = false;
    iRunningMd5.reset();
}

void CachedItem::onError(QNetworkReply::NetworkError aError)
{
    iError = aError;
    const QString replyText = iReply ? iReply->errorString() : QString();
    iErrorString = QStringLiteral("Network error.") + QStringLiteral(" Status code: %1.").arg(iStatusCode) +
                   QStringLiteral(" Error code: %1.").arg(static_cast<int>(aError)) +
                   QStringLiteral(" URL: %1").arg(iURL) +
                   QStringLiteral(" Error message: %1. ").arg(replyText) + toString();
    Logger::LogWarning("CachedItem::onError", iErrorString);
}

void CachedItem::onRequestFinished()
{
    if (!iReply)
        return;
    read();
    if (!iReply)
        return;
    // The last bytes go to disk before the item's state is judged.
    if (iFile && !WriteBlock())
        return;
    const QString replyText = iReply->errorString();

    if (iCacheLength > iContentLength && iStatusCode != kStatusNone && iError == QNetworkReply::NoError)
        iContentLength = iCacheLength;

    UpdatePercentage();
    if (iHashing && iComplete && iError == QNetworkReply::NoError && iCacheLength == iContentLength)
        iArrivedMd5Hex = iRunningMd5->Finish();
    Cleanup();

    if (iError == QNetworkReply::OperationCanceledError)
        return;

    if (!iIsHead && !iComplete) {
        qint32 next = kStatusPartial;
        if (iError != QNetworkReply::NoError)
            next = iStatusCode == kStatusNone ? kStatusPartial : iStatusCode;
        const bool progress =
            iError == QNetworkReply::NoError && iCacheLength > iResumeLength && iServerRespectBytes;
        if (!progress) {
            iErrorString = QStringLiteral("Cache error.") +
                           QStringLiteral(" Error code: %1.").arg(static_cast<int>(iError)) +
                           QStringLiteral(" Error message: %1. ").arg(replyText) + toString();
        }
        SetStatusCode(next);
    }
    emit finished();
}

void CachedItem::onProgressTimeout()
{
    // On a slow line a block fills slowly: what came in the last second goes
    // to disk now, so that progress and the status file move with it.
    if (iFile && iFile->Buffered() > 0 && !WriteBlock())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (iLastActivity.msecsTo(now) <= ScaledMs(kStallLimitMs))
        return;
    const bool responded = iResponded;
    Logger::LogWarning("CachedItem::onProgressTimeout",
                       QStringLiteral("Download stalled for %1 with %2; server status code %3")
                           .arg(iURL, responded ? QStringLiteral("response") : QStringLiteral("NO response"))
                           .arg(iServerStatusCode));
    // Also a response whose headers never complete is dropped: the bytes on
    // disk stay, and the next request counts as a resume.
    Cleanup();
    if (!responded && iStatusCode == kStatusNone)
        iStatusCode = kStatusPartial;
    iLastActivity = now;
    emit stalled();
}

bool CachedItem::IsMd5Item() const
{
    return DownloadFileCache::IsMd5File(iURL);
}

void CachedItem::RefuseChecksum()
{
    Logger::LogWarning("CachedItem::RefuseChecksum",
                       QStringLiteral("Checksum file larger than %1 bytes taken as missing. URL: %2")
                           .arg(kMaxChecksumLength)
                           .arg(iURL));
    if (iFile)
        iFile->Discard();
    Cleanup();
    iContentLength = 0;
    iCacheLength = 0;
    iResumeLength = 0;
    SetStatusCode(404);
    emit finished();
}

void CachedItem::FailTooLarge(const QString& reason)
{
    Logger::LogWarning("CachedItem::FailTooLarge", reason);
    if (iFile)
        iFile->Discard();
    Cleanup();
    // The bytes can't become the file: they leave the disk at once, for the
    // other items.
    iCache.RemoveEntryFromDisk(this);
    iArrivedMd5Hex.clear();
    iContentLength = 0;
    iCacheLength = 0;
    iResumeLength = 0;
    iPercentage = 0;
    iErrorString = QStringLiteral("Cache error. ") + reason + QStringLiteral(" ") + toString();
    SetStatusCode(kStatusTooLarge);
    emit finished();
}

void CachedItem::RefuseAnswer(const QString& reason)
{
    Logger::LogWarning("CachedItem::RefuseAnswer", reason);
    iError = QNetworkReply::ProtocolFailure;
    iErrorString = QStringLiteral("Cache error. ") + reason + QStringLiteral(" ") + toString();
    // Nothing was written: the bytes on disk and the stored response stay,
    // and the next request (a resume) asks again.
    Cleanup();
    iStatusCode = kStatusPartial;
    UpdatePercentage();
    emit finished();
}

void CachedItem::Cleanup()
{
    if (iProgressTimer) {
        // Cleanup may run inside the timer's own timeout signal.
        iProgressTimer->stop();
        iProgressTimer->deleteLater();
        iProgressTimer = nullptr;
    }
    if (iReply) {
        QNetworkReply* reply = iReply;
        iReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (iFile) {
        // What arrived before the stop is kept, short of the disk's reserve.
        if (iUnsized && iFile->Buffered() > 0 && !iCache.HasRoomFor(iFile->Buffered()))
            iFile->Discard();
        if (!iFile->Flush())
            Logger::LogWarning(
                "CachedItem::Cleanup",
                QStringLiteral("Write error: '%1' to file '%2'").arg(iFile->ErrorString()).arg(iIndex));
        // The status file written after this counts every byte of the
        // file: they go to the disk first.
        if (iFile->Written() > 0 && !iFile->SyncToDisk())
            Logger::LogWarning(
                "CachedItem::Cleanup",
                QStringLiteral("Sync error: '%1' of file '%2'").arg(iFile->ErrorString()).arg(iIndex));
        iCacheLength = iFile->File().size();
        iFile->File().close();
        iResumeLength = iCacheLength;
        iFile.reset();
    }
    RegisteredTimer::Cleanup(this, false);
    iRequestDelayed = false;
    // What arrives after this is another piece of the file.
    iHashing = false;
    iRunningMd5.reset();
}

bool CachedItem::SyncContent(QString* error)
{
    if (!iFile || iFile->SyncToDisk())
        return true;
    if (error)
        *error = iFile->ErrorString();
    return false;
}

void CachedItem::StopCaching()
{
    if (iReply) {
        iReply->disconnect(this);
        iReply->abort();
    }
    UpdatePercentage();
    Cleanup();
}

QString CachedItem::toString() const
{
    QString text = QStringLiteral("CachedItem:[URL:%1").arg(iURL) + QStringLiteral(";Index:%1").arg(iIndex) +
                   QStringLiteral(";ServerStatusCode:%1").arg(iServerStatusCode) +
                   QStringLiteral(";StatusCode:%1").arg(iStatusCode) +
                   QStringLiteral(";Percentage:%1").arg(iPercentage) +
                   QStringLiteral(";ResumeCount:%1").arg(iResumeCount) +
                   QStringLiteral(";ContentLength:%1").arg(iContentLength) +
                   QStringLiteral(";CacheLength:%1").arg(iCacheLength) +
                   QStringLiteral(";ResumeLength:%1").arg(iResumeLength) + QStringLiteral(";MUIDs:[");
    QStringList muids;
    for (const QString& muid : iMUIDs)
        muids << QStringLiteral("MUID:%1").arg(muid);
    text += muids.join(QLatin1Char(';'));
    text += QStringLiteral("];Complete:%1").arg(Flag(iComplete)) +
            QStringLiteral(";InCache:%1").arg(Flag(iInCache)) +
            QStringLiteral(";ServerRespectBytes:%1").arg(Flag(iServerRespectBytes)) +
            QStringLiteral(";IsHead:%1").arg(Flag(iIsHead)) +
            QStringLiteral(";RequestDelayed:%1]").arg(Flag(iRequestDelayed));
    return text;
}
