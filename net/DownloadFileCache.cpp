#include "DownloadFileCache.h"

#include "CacheFolderFile.h"
#include "CacheRules.h"
#include "CachedItem.h"
#include "DiskSpace.h"
#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace {

constexpr qint64 kDiskSpaceMargin = 1048576;

const QString kSettingsSection = QStringLiteral("Config");
const QString kHomePageKey = QStringLiteral("HomePageURL");
const QString kValidationPacingKey = QStringLiteral("ValidationPacing");
const QString kUnsizedLimitKey = QStringLiteral("UnsizedDownloadLimitMiB");

} // namespace

DownloadFileCache::DownloadFileCache(const NetworkAccessManager& networkAccess, const QString& folder,
                                     QObject* parent)
    : QObject(parent), iFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    Logger::LogTrace("DownloadFileCache", QStringLiteral("Using folder: %1").arg(iFolder));
    iNetworkAccess = networkAccess.Clone(this);
    ReadSettings();

    if (SystemConfig::CreateFolder(iFolder)) {
        ReadCacheStatus();
        DeleteAllNonCacheFilesFromCacheFolder();
        if (iStatusUnreadable)
            RebuildUnreadableStatus();
    }
}

DownloadFileCache::~DownloadFileCache()
{
    // Every thread still running goes before its object does: the current
    // one, and one of an earlier pass that outlasted the wait in Stop.
    const QList<ValidationThread*> threads = findChildren<ValidationThread*>(Qt::FindDirectChildrenOnly);
    for (ValidationThread* thread : threads) {
        thread->Abort();
        thread->wait();
    }
    RemoveAll();
}

void DownloadFileCache::ReadSettings()
{
    IniFile settings;
    if (!settings.ReadFile(SystemConfig::GetApplicationIniPath()))
        return;
    QString value;
    if (settings.GetKeyValue(kSettingsSection, kHomePageKey, value) && !value.trimmed().isEmpty())
        iConnectivityCheckUrl = QUrl(value.trimmed());
    if (settings.GetKeyValue(kSettingsSection, kValidationPacingKey, value) && !IniFile::ToBool(value))
        iValidationPause = 0;
    if (settings.GetKeyValue(kSettingsSection, kUnsizedLimitKey, value)) {
        bool ok = false;
        const qint64 mebibytes = value.trimmed().toLongLong(&ok);
        if (ok && mebibytes > 0 && mebibytes < (qint64(1) << 40))
            iUnsizedDownloadLimit = mebibytes * 1024 * 1024;
        else
            Logger::LogWarning("DownloadFileCache::ReadSettings",
                               QStringLiteral("%1 is not a number of MiB: %2").arg(kUnsizedLimitKey, value));
    }
}

QString DownloadFileCache::FilePath(const QString& name) const
{
    return QDir::toNativeSeparators(iFolder) + QDir::separator() + name;
}

QString DownloadFileCache::ContentFilePath(qint32 index) const
{
    return FilePath(QStringLiteral("content%1").arg(index));
}

QString DownloadFileCache::ResponseFilePath(qint32 index) const
{
    return FilePath(QStringLiteral("response%1").arg(index));
}

CachedItem* DownloadFileCache::GetCachedItem(const QString& url)
{
    QMutexLocker locker(&iMutex);
    return iItemsByUrl.value(url);
}

bool DownloadFileCache::InPackageDownloadList(const QString& url)
{
    return GetCachedItem(url) != nullptr;
}

QList<CachedItem*> DownloadFileCache::GetCachedItems()
{
    QMutexLocker locker(&iMutex);
    return iItems;
}

bool DownloadFileCache::IsComplete()
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (!item->IsComplete())
            return false;
    }
    return true;
}

bool DownloadFileCache::IsBusy(const QString& muid)
{
    QMutexLocker locker(&iMutex);
    if (IsBusyValidating())
        return true;
    for (CachedItem* item : std::as_const(iItems)) {
        if (item->IsBusy() && (muid.isEmpty() || item->MUIDs().contains(muid)))
            return true;
    }
    return false;
}

bool DownloadFileCache::HasCachedItemForDevice(const QString& muid)
{
    QMutexLocker locker(&iMutex);
    for (CachedItem* item : std::as_const(iItems)) {
        if (item->MUIDs().contains(muid, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

qint32 DownloadFileCache::StatusCode(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item && item->IsComplete() ? item->StatusCode() : 0;
}

qint64 DownloadFileCache::ContentLength(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item ? item->ContentLength() : 0;
}

bool DownloadFileCache::ConnectionRefused(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    return item && item->StatusCode() == 502;
}

qint64 DownloadFileCache::GetBytesRequired()
{
    QMutexLocker locker(&iMutex);
    qint64 required = 0;
    // A file without a known length (or past it) needs nothing more, and
    // gives none of the others' room back.
    for (CachedItem* item : std::as_const(iItems))
        required = CacheRules::AddLengths(required, item->ContentLength() - item->CacheLength());
    return required;
}

bool DownloadFileCache::CheckAvailableFreeDiskSpace()
{
    return HasRoomFor(0);
}

bool DownloadFileCache::HasRoomFor(qint64 bytes)
{
    if (!QFileInfo(iFolder).isDir())
        return true;
    return CacheRules::EnoughFreeSpace(CacheRules::AddLengths(GetBytesRequired(), bytes),
                                       DiskSpace::GetFreeDiskSpace(iFolder), kDiskSpaceMargin);
}

QFileDevice* DownloadFileCache::GetContentData(const QString& url)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    if (!item)
        return nullptr;
    return CacheFolderFile::Open(ContentFilePath(item->Index()), QIODevice::ReadOnly);
}

QFileDevice* DownloadFileCache::GetCachedData(const QString& url, bool force)
{
    QMutexLocker locker(&iMutex);
    CachedItem* item = GetCachedItem(url);
    if (!item || !(item->IsComplete() || force))
        return nullptr;
    // A file whose check is still to come may be the wrong one: it is not
    // handed out before it matched its checksum.
    if (!force && item->StatusCode() == 200 && !item->Md5Validated() && HasChecksum(item))
        return nullptr;
    return GetContentData(url);
}

bool DownloadFileCache::HasChecksum(const CachedItem* item)
{
    if (IsMd5File(item->URL()))
        return false;
    const CachedItem* md5Item = GetCachedItem(GetMd5FileUrl(item->URL()));
    return md5Item && md5Item->StatusCode() != 404;
}

QByteArray DownloadFileCache::GetResponseFromDisk(qint32 index) const
{
    const std::unique_ptr<QFile> file(CacheFolderFile::Open(ResponseFilePath(index), QIODevice::ReadOnly));
    return file ? file->readAll() : QByteArray();
}

QString DownloadFileCache::GetMd5FileUrl(const QString& url)
{
    QUrl md5Url(url);
    md5Url.setPath(md5Url.path(QUrl::FullyEncoded) + QStringLiteral(".md5"), QUrl::TolerantMode);
    return QString::fromLatin1(md5Url.toEncoded());
}

bool DownloadFileCache::IsMd5File(const QString& url)
{
    return QUrl(url).path().endsWith(QStringLiteral(".md5"), Qt::CaseSensitive);
}

bool DownloadFileCache::IsMd5File(CachedItem* aItem) const
{
    return aItem && IsMd5File(aItem->URL());
}
