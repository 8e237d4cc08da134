// The download cache: the status file that keeps its items across restarts.

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>

namespace {

const QString kStatusFileName = QStringLiteral("cache-status.xml");
const QString kTemporarySuffix = QStringLiteral(".tmp");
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

// Moves the freshly written file over the old one in one step where the
// platform can, so that a crash leaves either the old or the new status.
bool ReplaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

QString DownloadFileCache::CacheStatusFile(bool temporary) const
{
    return FilePath(temporary ? kStatusFileName + kTemporarySuffix : kStatusFileName);
}

bool DownloadFileCache::StoreCacheStatus(bool stopping)
{
    const char* tag = "DownloadFileCache::StoreCacheStatus";
    const QString temporaryName = CacheStatusFile(true);
    const QString statusName = CacheStatusFile(false);
    bool failed = false;

    {
        QFile file(temporaryName);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text)) {
            Logger::LogWarning(tag,
                               QStringLiteral("File could not be created or written %1").arg(temporaryName));
            failed = true;
        } else {
            QXmlStreamWriter writer(&file);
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
                    writer.writeAttribute(QStringLiteral("contentLength"),
                                          QString::number(item->ContentLength()));
                    writer.writeAttribute(QStringLiteral("cacheLength"),
                                          QString::number(item->CacheLength()));
                    writer.writeAttribute(QStringLiteral("statusCode"), QString::number(item->StatusCode()));
                    writer.writeAttribute(QStringLiteral("timestamp"),
                                          QString::number(static_cast<quint64>(stamp.toSecsSinceEpoch())));
                    writer.writeAttribute(QStringLiteral("md5checked"), item->Md5Validated()
                                                                            ? QStringLiteral("true")
                                                                            : QStringLiteral("false"));
                    writer.writeAttribute(QStringLiteral("computedMd5Hex"),
                                          QString::fromLatin1(item->ComputedMd5Hex()));
                    for (const QString& muid : item->MUIDs())
                        writer.writeTextElement(QStringLiteral("muid"), muid);
                    writer.writeEndElement();
                }
            }
            writer.writeEndElement();
            writer.writeEndDocument();
            if (writer.hasError() || !file.flush())
                failed = true;
            file.close();
        }
    }

    if (!failed) {
        const QFileInfo written(temporaryName);
        if (!written.exists() || written.size() == 0) {
            Logger::LogWarning(tag,
                               QStringLiteral("File could not be created or written %1").arg(temporaryName));
            return true;
        }
        if (!ReplaceFile(temporaryName, statusName)) {
            if (QFile::exists(statusName) && !QFile::remove(statusName)) {
                Logger::LogWarning(tag, QStringLiteral("File could not be removed %1").arg(statusName));
                failed = true;
            } else if (!QFile::rename(temporaryName, statusName)) {
                Logger::LogWarning(tag, QStringLiteral("File could not be renamed %1").arg(temporaryName));
                failed = true;
            }
        }
        if (!failed) {
            Logger::LogInformation(tag, QStringLiteral("Written to disk"));
            return true;
        }
    }

    // A cache whose state can't be saved is not kept. Inside the wipe itself
    // the failure is already being handled.
    if (iDeletingFromDisk)
        return false;
    DeleteFromDisk();
    // The job ends with its files: nothing may go on to report it complete.
    iStopped = true;
    iValidating = false;
    iCheckpointTimer->stop();
    if (!stopping)
        emit freeUpDiskSpace();
    return false;
}

void DownloadFileCache::ReadCacheStatus()
{
    const char* tag = "DownloadFileCache::ReadCacheStatus";
    Logger::LogTrace(tag, QStringLiteral("reading"));
    RemoveAll();

    const QString statusName = CacheStatusFile(false);
    QFile file(statusName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        Logger::LogWarning(
            tag, QStringLiteral("File does not exist of could not be opened for reading %1").arg(statusName));
        return;
    }

    QMutexLocker locker(&iMutex);
    QXmlStreamReader reader(&file);
    CachedItem* open = nullptr;
    QString defaultMuid;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("url")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const QString href = attributes.value(QStringLiteral("href")).toString();
            const QString muid = attributes.value(QStringLiteral("muid")).toString();
            defaultMuid =
                href.contains(kApplicationUpdatePath) ? SystemConfig::ApplicationShortName() : iMUID;

            if (CachedItem* existing = GetCachedItem(href)) {
                if (!muid.isEmpty())
                    existing->AddMUID(muid);
                open = existing;
                continue;
            }

            const qint32 index = attributes.value(QStringLiteral("index")).toInt();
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
            // What is on disk counts, whatever the file says.
            if (cacheLength != 0) {
                const QFileInfo content(ContentFilePath(index));
                cacheLength = content.exists() ? content.size() : 0;
            }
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
            open = item;
        } else if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("muid") &&
                   open) {
            const QString text = reader.readElementText();
            if (!text.isEmpty())
                open->AddMUID(text);
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("url") && open) {
            if (open->MUIDs().isEmpty() && !defaultMuid.isEmpty())
                open->AddMUID(defaultMuid);
            open = nullptr;
        }
    }
    if (reader.hasError()) {
        Logger::LogWarning(tag, QStringLiteral("%1 at line %2: %3")
                                    .arg(statusName)
                                    .arg(reader.lineNumber())
                                    .arg(reader.errorString()));
    }
}
