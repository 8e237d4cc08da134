// The download cache: the status file that keeps its items across restarts.

#include "CacheFolderFile.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace {

const QString kStatusFileName = QStringLiteral("cache-status.xml");
const QString kTemporarySuffix = QStringLiteral(".tmp");
const QString kUnreadableSuffix = QStringLiteral(".unreadable");
const QString kApplicationUpdatePath = QStringLiteral("static/sa/versions");

bool IsMd5Hex(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

} // namespace

qint64 DownloadFileCache::RecordedBytesOnDisk(qint32 index, qint64 recorded)
{
    // The status file counts only bytes that were on the disk when it was
    // written; a file cut short (a power cut) has fewer. Bytes past the
    // count came after it, and after a power cut they may be anything the
    // disk held: they go, and the download resumes from the count.
    const QString path = ContentFilePath(index);
    const QFileInfo content(path);
    const qint64 onDisk = content.exists() ? content.size() : 0;
    const qint64 length = qBound<qint64>(0, recorded, onDisk);
    if (onDisk <= length)
        return length;
    const std::unique_ptr<QFile> file(CacheFolderFile::Open(path, QIODevice::WriteOnly | QIODevice::Append));
    if (file && file->resize(length)) {
        Logger::LogInformation(
            "DownloadFileCache::RecordedBytesOnDisk",
            QStringLiteral("%1 cut from %2 to the %3 bytes recorded").arg(path).arg(onDisk).arg(length));
        return length;
    }
    // A file that can't be cut can't be resumed: its next answer replaces it.
    Logger::LogWarning(
        "DownloadFileCache::RecordedBytesOnDisk",
        QStringLiteral("%1 could not be cut to the %2 bytes recorded; fetched again from the start")
            .arg(path)
            .arg(length));
    return 0;
}

QString DownloadFileCache::UnreadableStatusFile() const
{
    return CacheStatusFile(false) + kUnreadableSuffix;
}

QString DownloadFileCache::CacheStatusFile(bool temporary) const
{
    return FilePath(temporary ? kStatusFileName + kTemporarySuffix : kStatusFileName);
}

bool DownloadFileCache::StoreCacheStatus(bool stopping)
{
    const char* tag = "DownloadFileCache::StoreCacheStatus";
    // Every byte the file is to count is on the disk before it counts it: a
    // power cut then leaves content files at least as long as the status
    // says, with the bytes it counts.
    QString error;
    bool synced = true;
    {
        QMutexLocker locker(&iMutex);
        for (CachedItem* item : std::as_const(iItems)) {
            QString reason;
            if (!item->SyncContent(&reason)) {
                error = QStringLiteral("%1: %2").arg(ContentFilePath(item->Index()), reason);
                synced = false;
                break;
            }
        }
    }
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("urls"));
    {
        QMutexLocker locker(&iMutex);
        const QDateTime now = QDateTime::currentDateTime();
        for (const CachedItem* item : std::as_const(iItems)) {
            Logger::LogTrace(tag, item->toString());
            const QDateTime stamp = item->CacheTimestamp().isValid() ? item->CacheTimestamp() : now;
            writer.writeStartElement(QStringLiteral("url"));
            writer.writeAttribute(QStringLiteral("index"), QString::number(item->Index()));
            writer.writeAttribute(QStringLiteral("href"), item->URL());
            writer.writeAttribute(QStringLiteral("percentage"), QString::number(item->Percentage()));
            writer.writeAttribute(QStringLiteral("contentLength"), QString::number(item->ContentLength()));
            writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(item->CacheLength()));
            writer.writeAttribute(QStringLiteral("statusCode"), QString::number(item->StatusCode()));
            writer.writeAttribute(QStringLiteral("timestamp"),
                                  QString::number(static_cast<quint64>(stamp.toSecsSinceEpoch())));
            writer.writeAttribute(QStringLiteral("md5checked"),
                                  item->Md5Validated() ? QStringLiteral("true") : QStringLiteral("false"));
            writer.writeAttribute(QStringLiteral("computedMd5Hex"),
                                  QString::fromLatin1(item->ComputedMd5Hex()));
            for (const QString& muid : item->MUIDs())
                writer.writeTextElement(QStringLiteral("muid"), muid);
            writer.writeEndElement();
        }
    }
    writer.writeEndElement();
    writer.writeEndDocument();

    const CacheFolderFile::WriteResult result =
        synced ? CacheFolderFile::ReplaceAtomically(CacheStatusFile(false), CacheStatusFile(true), document,
                                                    &error)
               : CacheFolderFile::WriteResult::Failed;
    if (result == CacheFolderFile::WriteResult::Written) {
        Logger::LogInformation(tag, QStringLiteral("Written to disk"));
        iCheckpointClock.restart();
        iUnrecordedBytes = 0;
        return true;
    }

    // The status file on disk is still the previous one, whole, and the files
    // it lists are still there: nothing is deleted for it. The job stops, as
    // it can't record what it does.
    Logger::LogError(0, tag, QStringLiteral("The cache status could not be written: %1").arg(error));
    {
        QMutexLocker locker(&iMutex);
        if (iValidationThread)
            iValidationThread->Abort();
        for (CachedItem* item : std::as_const(iItems))
            item->StopCaching();
    }
    iStopped = true;
    iValidating = false;
    if (!stopping) {
        if (result == CacheFolderFile::WriteResult::DiskFull)
            emit freeUpDiskSpace();
        else
            emit cacheWriteError();
    }
    return false;
}

void DownloadFileCache::ReadCacheStatus()
{
    const char* tag = "DownloadFileCache::ReadCacheStatus";
    Logger::LogTrace(tag, QStringLiteral("reading"));
    RemoveAll();

    const QString statusName = CacheStatusFile(false);
    const QFileInfo statusInfo(statusName);
    if (!statusInfo.exists() && !statusInfo.isSymLink()) {
        Logger::LogWarning(
            tag, QStringLiteral("File does not exist of could not be opened for reading %1").arg(statusName));
        return;
    }
    QFile file(statusName);
    if (!statusInfo.isFile() || !file.open(QIODevice::ReadOnly)) {
        // There is a status, but not one to read (a folder in its place, no
        // permission to read it): the folder's files may be those it lists,
        // and none of them goes.
        iStatusUnreadable = true;
        Logger::LogError(
            0, tag,
            QStringLiteral("%1 can't be read (%2); every file of the cache is kept")
                .arg(statusName, statusInfo.isFile() ? file.errorString() : QStringLiteral("not a file")));
        return;
    }

    QMutexLocker locker(&iMutex);
    QXmlStreamReader reader(&file);
    CachedItem* open = nullptr;
    QSet<qint32> takenIndexes;
    // An entry without a device belongs to the application (an update) or to
    // the cache's device. This holds for an entry that a damaged file cuts
    // short, or that another starts inside, too: without a device, no
    // device's removal would ever free its files.
    const auto finish = [this, &open]() {
        if (open && open->MUIDs().isEmpty()) {
            const QString muid =
                open->URL().contains(kApplicationUpdatePath) ? SystemConfig::ApplicationShortName() : iMUID;
            if (!muid.isEmpty())
                open->AddMUID(muid);
        }
        open = nullptr;
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("url")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString href = attributes.value(QStringLiteral("href")).toString();
            const QString muid = attributes.value(QStringLiteral("muid")).toString();
            finish();
            if (!ServerRequest::IsWebAddress(QUrl(href))) {
                // Only the web is cached, whatever a status file says.
                Logger::LogWarning(
                    tag, QStringLiteral("Entry %1 is not an http or https address; dropped").arg(href));
                continue;
            }

            if (CachedItem* existing = iItemsByUrl.value(href)) {
                if (!muid.isEmpty())
                    existing->AddMUID(muid);
                open = existing;
                continue;
            }

            const qint32 index = attributes.value(QStringLiteral("index")).toInt();
            if (index <= 0 || takenIndexes.contains(index)) {
                // The index names the item's files: an entry without one of
                // its own would write into another item's file. The entry is
                // dropped; its device asks for the file again.
                Logger::LogWarning(tag, QStringLiteral("Entry %1 has no index of its own (%2); dropped")
                                            .arg(href, attributes.value(QStringLiteral("index")).toString()));
                continue;
            }
            takenIndexes.insert(index);
            if (iLastIndex < index)
                iLastIndex = index;
            qint64 contentLength = 0;
            qint64 cacheLength = 0;
            qint32 statusCode = 0;
            if (attributes.hasAttribute(QStringLiteral("contentLength")) &&
                attributes.hasAttribute(QStringLiteral("cacheLength")) &&
                attributes.hasAttribute(QStringLiteral("statusCode"))) {
                contentLength = attributes.value(QStringLiteral("contentLength")).toLongLong();
                cacheLength = attributes.value(QStringLiteral("cacheLength")).toLongLong();
                statusCode = attributes.value(QStringLiteral("statusCode")).toInt();
            }
            cacheLength = RecordedBytesOnDisk(index, cacheLength);
            bool stampOk = false;
            quint32 timestamp = attributes.value(QStringLiteral("timestamp")).toUInt(&stampOk);
            if (!stampOk || timestamp == 0)
                timestamp = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
            const bool validated = attributes.value(QStringLiteral("md5checked"))
                                       .toString()
                                       .compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
            QString digest = attributes.value(QStringLiteral("computedMd5Hex")).toString().toLower();
            if (!IsMd5Hex(digest))
                digest.clear();

            auto* item = new CachedItem(href, *this, index, statusCode, contentLength, cacheLength, timestamp,
                                        validated, digest.toLatin1(), this);
            if (!muid.isEmpty())
                item->AddMUID(muid);
            // Read items report a full disk and write errors like new ones: a
            // resumed download must not fail silently.
            ConnectItem(item, true);
            iItems.append(item);
            iItemsByUrl.insert(href, item);
            open = item;
        } else if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("muid") &&
                   open) {
            const QString text = reader.readElementText();
            if (!text.isEmpty())
                open->AddMUID(text);
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("url")) {
            finish();
        }
    }
    finish();
    if (file.error() != QFileDevice::NoError && !reader.hasError())
        reader.raiseError(file.errorString());
    if (reader.hasError()) {
        // What could be read is kept, and so is every file of the folder:
        // a damaged list is no reason to delete what it may have listed.
        iStatusUnreadable = true;
        Logger::LogError(0, tag,
                         QStringLiteral("%1 at line %2: %3; going on with the %4 entries read before")
                             .arg(statusName)
                             .arg(reader.lineNumber())
                             .arg(reader.errorString())
                             .arg(iItems.size()));
    }
}

void DownloadFileCache::RebuildUnreadableStatus()
{
    const char* tag = "DownloadFileCache::RebuildUnreadableStatus";
    // The status that could not be read stays beside the new one, for
    // whoever wants to see what it held; an older one of that name goes.
    const QString statusName = CacheStatusFile(false);
    const QString asideName = UnreadableStatusFile();
    const QFileInfo aside(asideName);
    if (aside.isDir() && !aside.isSymLink())
        QDir().rmdir(asideName);
    else if (aside.exists() || aside.isSymLink())
        QFile::remove(asideName);
    if (!QDir().rename(statusName, asideName))
        Logger::LogWarning(tag, QStringLiteral("%1 could not be moved to %2").arg(statusName, asideName));
    // What could be read is written down again at once, so that the cache
    // goes on from a status of its own.
    if (StoreCacheStatus(true))
        Logger::LogInformation(tag, QStringLiteral("%1 written anew with the %2 entries that could be read; "
                                                   "the one that could not be read is %3")
                                        .arg(statusName)
                                        .arg(iItems.size())
                                        .arg(asideName));
}
