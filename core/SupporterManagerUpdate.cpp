// SupporterManager: cleaning the download cache, and the application update
// from the offer to the signed installer handed to the desktop.

#include "CacheCleanup.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "InstallerSignature.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SupporterConfiguration.h"
#include "SupporterManager.h"
#include "SupporterSettings.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "UrlOpener.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <memory>

namespace {

constexpr quint32 kInstallerNotStarted = 0x2000034;
constexpr int kMaximumNameTries = 999;

} // namespace

// --- cache clean-up ---------------------------------------------------------

void SupporterManager::CleanCache(const QStringList& keep)
{
    if (!iCache)
        return;
    QString cleanSetting;
    const bool removable = !iPreferences.GetKeyValue(QStringLiteral("Environment"),
                                                     QStringLiteral("CleanCache"), cleanSetting) ||
                           IniFile::ToBool(cleanSetting);
    if (iCache->IsBusy())
        return;
    if (iDeviceManager)
        iCache->StartCache(QStringList(), ManagerMUID());
    if (iCache->IsBusy())
        return;
    QStringList kept = keep;
    if (iUpdater && !iUpdater->GetInstallerURL().isEmpty())
        kept << iUpdater->GetInstallerURL();
    QList<CacheCleanup::Item> items;
    for (CachedItem* cached : iCache->GetCachedItems())
        items.append(
            {cached->URL(), cached->MUIDs(), cached->CacheTimestamp(), cached->IsApplicationUpdate()});
    std::vector<CachePair> pairs;
    for (const auto& claim :
         CacheCleanup::OldClaims(items, kept, ManagerMUID(), removable, QDateTime::currentDateTimeUtc()))
        pairs.push_back({claim.first, claim.second});
    if (!pairs.empty())
        iCache->RemoveCachedItems(pairs);
}

// --- application update -----------------------------------------------------

void SupporterManager::CheckForUpdates()
{
    const char* const tag = "SupporterManager::CheckForUpdates";
    if (!iConfiguration || !iUpdater || !iCache)
        return;
    iUpdater->Parse(iConfiguration->GetItem(QStringLiteral("table:latestclient")).content());
    const QString key = SystemConfig::ApplicationShortName();
    if (!iUpdater->IsUpdateAvailable()) {
        iCache->RemoveCachedItemsForDevice(key);
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("An update is available"));
    if (iState == ItemsToInstall && !iUpdater->IsCriticalUpdate()) {
        Logger::LogInformation(tag, QStringLiteral("Update ignored"));
        return;
    }
    const QString installer = iUpdater->GetInstallerURL();
    const bool hasKey = iCache->HasCachedItemForDevice(key);
    CachedItem* item = iCache->GetCachedItem(installer);
    if (hasKey && !(item && item->HasMUID(key))) {
        Logger::LogInformation(tag, QStringLiteral("Remove old installer from cache"));
        iCache->RemoveCachedItemsForDevice(key);
    } else if (item && item->HasMUID(key)) {
        Logger::LogInformation(tag, QStringLiteral("Installer already added to cache"));
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("Add installer to cache: %1").arg(installer));
    iCache->StartCache(QStringList{installer}, key);
}

void SupporterManager::StartApplicationUpdate()
{
    const char* const tag = "SupporterManager::StartApplicationUpdate";
    if (!iUpdater || !iCache || !iNetworkAccessManager)
        return;
    const QString url = iUpdater->GetInstallerURL();
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        Logger::LogError(0x2000032, tag, QStringLiteral("URL is missing a slash: %1").arg(url));
        return;
    }
    if (url.mid(slash + 1).isEmpty()) {
        Logger::LogError(0x2000033, tag, QStringLiteral("URL is missing a name: %1").arg(url));
        return;
    }
    // The maker signs every installer; the signature lies beside it.
    auto* request = new ServerRequest(false, this);
    request->SetAnswerKind(AnswerKind::UpdateSignature);
    request->setProperty("installer", url);
    connect(request, &ServerRequest::done, this, &SupporterManager::onInstallerSignatureDone);
    request->SendRequest(*iNetworkAccessManager, QUrl(url + QStringLiteral(".sig")),
                         "application/octet-stream,*/*");
}

void SupporterManager::onInstallerSignatureDone()
{
    const char* const tag = "SupporterManager::onInstallerSignatureDone";
    ServerRequest* request = TakeRequest();
    if (!request || !iCache)
        return;
    const QString url = request->property("installer").toString();
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);

    QString reason;
    bool verified = false;
    if (request->ErrorCode() != 0 || request->StatusCode() != 200) {
        reason = QStringLiteral("its signature could not be fetched (status %1, error %2)")
                     .arg(request->StatusCode())
                     .arg(request->ErrorCode());
    } else {
        std::unique_ptr<QFileDevice> content(iCache->GetCachedData(url, false));
        if (!content)
            reason = QStringLiteral("the installer is not in the download cache");
        else
            verified = InstallerSignature::VerifyFile(
                *content, request->Body(), Setting(iPreferences, "App", "UpdatePublicKey"), &reason);
    }
    if (!verified) {
        // Code that did not check out never reaches the user's folders: it
        // stays in the program's own cache.
        KeepUnverifiedInstaller(reason);
        return;
    }
    const QString downloads = SystemConfig::GetUsersDownloadsPath();
    SystemConfig::CreateFolder(downloads);
    const QString target = FreeFileName(downloads, name);
    if (target.isEmpty() || !iCache->MoveContentData(url, target)) {
        Logger::LogError(kInstallerNotStarted, tag,
                         QStringLiteral("The installer %1 could not be copied to %2").arg(url, downloads));
        return;
    }
    if (!Platform::OpenUrl(QUrl::fromLocalFile(QDir::toNativeSeparators(target)))) {
        ShowDownloadsFolder(QStringLiteral("the desktop could not open it"));
        return;
    }
    Logger::LogTrace(tag, QStringLiteral("About 'emit exitApp()'"));
    emit exitApp();
}

QString SupporterManager::FreeFileName(const QString& folder, const QString& name)
{
    // "name", then "base (1).ext", "base (2).ext", ...: nothing of the user's
    // is replaced.
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n <= kMaximumNameTries; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

void SupporterManager::KeepUnverifiedInstaller(const QString& reason)
{
    Logger::LogError(
        kInstallerNotStarted, "SupporterManager::KeepUnverifiedInstaller",
        QStringLiteral("The installer was not started and stays in the download cache: %1").arg(reason));
    SetMessageAreaText(QStringLiteral("The %APPNAME% update could not be checked and was not installed (%1). "
                                      "It was not copied to your computer's folders.")
                           .arg(reason));
}

Platform::IUrlOpener* SupporterManager::InstallUrlOpener(Platform::IUrlOpener* opener)
{
    return Platform::InstallUrlOpener(opener);
}

void SupporterManager::ShowDownloadsFolder(const QString& reason)
{
    Logger::LogError(kInstallerNotStarted, "SupporterManager::ShowDownloadsFolder",
                     QStringLiteral("The installer was not started: %1").arg(reason));
    SetMessageAreaText(QStringLiteral("The %APPNAME% update was checked but not started (%1). "
                                      "You find it in your downloads folder.")
                           .arg(reason));
    Platform::OpenUrl(QUrl::fromLocalFile(SystemConfig::GetUsersDownloadsPath()));
}
