// SupporterManager: the requests to the maker's services and their answers,
// the stored configuration and the internet check.

#include "AvailableLocales.h"
#include "CacheCleanup.h"
#include "CachedItem.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceTypeFeed.h"
#include "DownloadFileCache.h"
#include "DownloadList.h"
#include "ErrorReporter.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "SupporterConfiguration.h"
#include "SupporterManager.h"
#include "SupporterSettings.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"
#include "UnitKindTable.h"
#include "UrlParameters.h"
#include "XmlGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTime>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace {

constexpr int kStateRequestTimeoutMs = 30000;
constexpr int kStateWaitMs = 30000;
constexpr qint64 kTrafficFreshSeconds = 120;
// The device a peek or a download list was asked for.
constexpr const char* kListMuidProperty = "kestrovaListMuid";

const QString kEnvironment = QStringLiteral("Environment");

QString WithSlash(const QString& base)
{
    return base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
}

// The run's generator for the "dcp" cache buster, seeded once per run with the
// seconds since midnight.
int RandomDcp()
{
    static QRandomGenerator generator(quint32(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    return int(generator.bounded(RAND_MAX));
}

// The form If-Modified-Since expects, e.g. "Thu, 24 Dec 2026 14:50:10 GMT".
QString HttpDate(const QDateTime& utc)
{
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

} // namespace

ServerRequest* SupporterManager::TakeRequest()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (request)
        request->deleteLater();
    // An answer that arrives after Stop (its access manager is going) changes nothing.
    return iStopping ? nullptr : request;
}

// --- internet check ---------------------------------------------------------

bool SupporterManager::HaveInternetConnection(int errorCode, bool test, bool requestFeed)
{
    switch (errorCode) {
    case 1:   // connection refused
    case 3:   // host not found
    case 99:  // unknown network error
    case 101: // proxy connection refused
    case 301: // unknown protocol
        if (test)
            TestInternetConnection();
        return false;
    default:
        break;
    }
    if (errorCode == 0 && iState == CheckInternetConnection) {
        SetState(InternetReconnected);
        if (requestFeed)
            SendConfigurationFeedRequest();
        if (iDeviceManager && iDeviceManager->IsDeviceReady()) {
            iDeviceManager->StopDevice(true);
            StartDeviceSide();
        }
    }
    return true;
}

void SupporterManager::ClearRequests(int mask)
{
    iRequests &= ~mask;
    if (iRequests != 0)
        return;
    UpdateState();
    UpdateUI();
    SendTriggerToPND();
}

void SupporterManager::RestartServerRequestTimer()
{
    if (iUpdateTimer)
        iUpdateTimer->start(iUpdateInterval);
}

void SupporterManager::DisableFurtherServerRequests()
{
    iRequestsDisabled = true;
    if (iDeviceManager)
        iDeviceManager->StopDevice(true);
    SetDeviceState(Disconnected, true);
    if (iUpdateTimer)
        iUpdateTimer->stop();
}

// --- configuration feed -----------------------------------------------------

void SupporterManager::SendConfigurationFeedRequest()
{
    const char* const tag = "SupporterManager::SendConfigurationFeedRequest";
    if (iStopping || !iNetworkAccessManager)
        return;
    Logger::LogInformation(tag, QStringLiteral("Requesting the configuration feed"));
    iLastDiscovery = QDateTime::currentDateTimeUtc();
    QUrl url(Setting(iPreferences, "Config", "ConfigurationFeedURL"));
    if (url.isEmpty() || !url.isValid()) {
        Logger::LogWarning(tag, QStringLiteral("Configuration is missing the URL of the configuration feed"));
        return;
    }
    auto* request = new ServerRequest(false, this);
    request->SetAnswerKind(AnswerKind::ConfigurationFeed);
    if (QFileInfo::exists(SystemConfig::GetConfigurationFileName()))
        request->SetLastModified(Setting(iPreferences, "Environment", "LastModified"));
    QString os, version, architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("version"), iApplicationVersion);
    query.addQueryItem(QStringLiteral("locale"), iLocale);
    query.addQueryItem(QStringLiteral("os"), os + version);
    url.setQuery(query);
    connect(request, &ServerRequest::done, this, &SupporterManager::onDiscoveryDone);
    request->SendRequest(*iNetworkAccessManager, url, "application/atom+xml,text/xml,*/*");
    iEnvironmentChanged = false;
}

void SupporterManager::onDiscoveryDone()
{
    const char* const tag = "SupporterManager::onDiscoveryDone";
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    if (!HaveInternetConnection(request->ErrorCode(), true, false)) {
        Logger::LogTrace(tag, QStringLiteral("No Internet connection."));
        iPreferences.RemoveKey(kEnvironment, QStringLiteral("LastModified"));
        StartTimerDiscovery(false);
        if (iState == CheckInternetConnection)
            RecheckInternetConnectionLater();
    } else {
        iRetryCount = 0;
        if (request->ErrorCode() == 0 && request->StatusCode() == 200) {
            Logger::LogTrace(tag, QStringLiteral("Configuration Feed read"));
            iRefreshDeviceNames = true;
            ReadConfiguration(request->Body(), QString::fromLatin1(request->GetHeader("Last-Modified")));
        } else if (request->StatusCode() == 304) {
            Logger::LogTrace(tag, QStringLiteral("Configuration Feed not modified"));
        } else if (request->ErrorCode() == 4) {
            Logger::LogTrace(tag, QStringLiteral("Timeout"));
            iPreferences.RemoveKey(kEnvironment, QStringLiteral("LastModified"));
            StartTimerDiscovery(false);
        } else {
            Logger::LogTrace(tag, QStringLiteral("Error: %1").arg(request->ErrorCode()));
            iPreferences.RemoveKey(kEnvironment, QStringLiteral("LastModified"));
            TestInternetConnection();
        }
    }
    if (iState == InternetReconnected || iState == DownLoadCacheInterrupted)
        CheckApplicationStatus();
    emit discoveryDone();
}

void SupporterManager::ReadConfiguration(const QByteArray& body, const QString& lastModified)
{
    const char* const tag = "SupporterManager::ReadConfiguration";
    if (iConfiguration) {
        iConfiguration->disconnect();
        iConfiguration->deleteLater();
    }
    iConfiguration = new SupporterConfiguration(iLocale, iApplicationVersion, this);

    QByteArray data = body;
    const QString path = SystemConfig::GetConfigurationFileName();
    if (data.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        else
            iPreferences.RemoveKey(kEnvironment, QStringLiteral("LastModified"));
    } else {
        const QString stamp =
            lastModified.isEmpty() ? HttpDate(QDateTime::currentDateTimeUtc()) : lastModified;
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LastModified"), stamp);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
            !file.flush())
            Logger::LogWarning(tag, QStringLiteral("Failed to store the configuration feed in %1").arg(path));
    }

    const QString muid = ManagerMUID();
    if (!data.isEmpty() && iConfiguration->Parse(data)) {
        iConfiguration->UpdateServices(iPreferences, muid);
        WritePreferences();
        iConfiguration->ProcessItems(muid);
        if (iNetworkAccessManager)
            iConfiguration->RequestMenuIcons(*iNetworkAccessManager);
        // A language the feed doesn't offer falls back to the built-in one
        // for this run; the user's choice (or the desktop's) stays as it was.
        if (iConfiguration->GetCountry(iLocale).isEmpty())
            iLocale = QStringLiteral("en_GB");
    }

    if (iNetworkAccessManager) {
        if (iLocales) {
            iLocales->DisconnectDownload(iLocale);
            iLocales->disconnect();
            iLocales->deleteLater();
        }
        iLocales = new AvailableLocales(*iNetworkAccessManager, this);
        iLocales->CreateVector(*iConfiguration);
        const QString versionKey = iLocale + QStringLiteral(".TranslationVersion");
        const QString taken = Setting(iPreferences, "Environment", versionKey.toLatin1().constData());
        // A file that did not arrive is not the version taken: the next start asks again.
        connect(iLocales, &AvailableLocales::localeReady, this, [this, versionKey, taken] {
            if (iLocales && iLocales->LastDownloadFailed()) {
                if (taken.isEmpty())
                    iPreferences.RemoveKey(kEnvironment, versionKey);
                else
                    iPreferences.SetKeyValue(kEnvironment, versionKey, taken);
                WritePreferences();
            }
            emit localeReady();
        });
        QString version = taken;
        if (iLocales->GetTranslationFile(iLocale, version)) {
            iPreferences.SetKeyValue(kEnvironment, versionKey, version);
            emit localeChange();
        }

        const QString errorLog = iConfiguration->ServiceAddress(QStringLiteral("errorlog"));
        if (!errorLog.isEmpty()) {
            QString os, osVersion, architecture;
            SystemConfig::GetSystemInfo(os, osVersion, architecture);
            Logger::SetErrorReporter(nullptr);
            if (iErrorReporter)
                iErrorReporter->deleteLater();
            iErrorReporter = new ErrorReporter(
                *iNetworkAccessManager, WithSlash(errorLog) + QStringLiteral("logError"), iLocale,
                iApplicationVersion, Setting(iPreferences, "Config", "ConfigurationFeedURL"), os,
                os + QLatin1Char(' ') + osVersion, this);
            Logger::SetErrorReporter(iErrorReporter);
        }
    }

    if (iUpdater)
        iUpdater->deleteLater();
    iUpdater = new SupporterUpdater(iLocale, iApplicationVersion, this);
    iUpdater->SetBetaUser(IniFile::ToBool(Setting(iPreferences, "Environment", "Beta")));
    if (iCache)
        CheckForUpdates();
}

void SupporterManager::UpdateConfigurableURLS(const QString& muid)
{
    Logger::LogInformation("SupporterManager::UpdateConfigurableURLS", QStringLiteral("MUID: %1").arg(muid));
    if (!iConfiguration)
        return;
    iConfiguration->UpdateServices(iPreferences, muid);
    WritePreferences();
    iConfiguration->ProcessItems(muid);
}

// --- application-state requests ---------------------------------------------

void SupporterManager::SendPeekAndNewItemsRequests(bool newItemsOnly)
{
    const char* const tag = "SupporterManager::SendPeekAndNewItemsRequests";
    if (iEnvironmentChanged) {
        iEnvironmentChanged = false;
        Logger::LogInformation(tag, QStringLiteral("Environment changed"));
        return;
    }
    if (iRequestsDisabled) {
        Logger::LogInformation(tag, QStringLiteral("Disabled"));
        return;
    }
    if (!iDeviceManager) {
        Logger::LogInformation(tag, QStringLiteral("No device manager"));
        return;
    }
    const QString muid = ManagerMUID();
    if (muid.isEmpty())
        return;
    if (iDeviceManager->State() == WaitOnMUID) {
        Logger::LogInformation(tag, QStringLiteral("WaitOnMUID"));
        return;
    }
    if (!UnitBroker::IsValidMUID(muid)) {
        Logger::LogInformation(tag, QStringLiteral("Invalid MUID"));
        return;
    }
    iLastStateRequest = QDateTime::currentDateTimeUtc();
    if (DeviceConnected() && !iDeviceManager->RefreshDeviceStatusBeforeTrigger()) {
        Logger::LogInformation(
            tag, QStringLiteral("Delay sending peek until device manager has process dispatch actions"));
        return;
    }
    iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LastCheckForUpdates"),
                             QString::number(QDateTime::currentSecsSinceEpoch()));
    RestartServerRequestTimer();
    if (PendingRequests()) {
        Logger::LogInformation(tag, QStringLiteral("pending requests"));
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("sending requests"));
    SetState(ContactingZorvik);

    const QString update = Setting(iPreferences, "App", "update");
    if (update.isEmpty()) {
        Logger::LogWarning(
            tag, QStringLiteral("Configuration is missing URL for Update Service (expected for Tarnex "
                                "Toolbox)."));
    } else {
        iRequests |= NewItemsRequest;
        QUrl url(WithSlash(update) + muid);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("locale"), iLocale);
        query.addQueryItem(QStringLiteral("api"), QStringLiteral("1.0"));
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("count"));
        url.setQuery(query);
        auto* request = new ServerRequest(true, this);
        request->SetTimeout(kStateRequestTimeoutMs);
        request->SetAnswerKind(AnswerKind::NewItemsCount);
        connect(request, &ServerRequest::done, this, &SupporterManager::onNewItemsDone);
        request->SendRequest(*iNetworkAccessManager, url, "application/atom+xml");
    }

    if (!newItemsOnly) {
        QString status = Setting(iPreferences, "App", "devicestatus");
        if (status.isEmpty()) {
            Logger::LogWarning(tag, QStringLiteral("Configuration is missing URL for ODS"));
        } else {
            const bool prepare = UnitKindTable::KindOf(ManagerProductId()).prepareDocument;
            status.replace(QLatin1String("%LOCALE%"), iLocale.toLower());
            QString text = WithSlash(status) + muid + QStringLiteral("/peek?api=1.0");
            if (prepare)
                text += QStringLiteral("&prepare=true");
            iRequests |= PeekRequest | DownloadListRequest;
            auto* request = new ServerRequest(!prepare, this);
            request->SetTimeout(kStateRequestTimeoutMs);
            request->SetAnswerKind(AnswerKind::JobDocument);
            QString etag;
            if (ReadEtag(etag) && IsPrepareXMLProcessed())
                request->AddHeader(QStringLiteral("If-None-Match"), etag);
            // The answer is this device's: once another device is managed it
            // says nothing of that one's jobs.
            request->setProperty(kListMuidProperty, muid);
            connect(request, &ServerRequest::done, this, &SupporterManager::onJobListPeekDone);
            request->SendRequest(*iNetworkAccessManager, QUrl(text));
        }
    }
    RegisteredTimer::singleShot(ScaledDelay(kStateWaitMs), this, &SupporterManager::onTimerWaitOnStateChange);
}

bool SupporterManager::ReadEtag(QString& etag) const
{
    if (!UnitKindTable::KindOf(ManagerProductId()).prepareDocument)
        return false;
    etag = GetLastConnectedDeviceSetting(ManagerMUID(), QStringLiteral("ETagForPrepare"));
    return !etag.isEmpty();
}

void SupporterManager::onNewItemsDone()
{
    const char* const tag = "SupporterManager::onNewItemsDone";
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    iNewItemsCount = 0;
    Logger::LogInformation(tag, QString::fromUtf8(request->Body()));
    if (request->ErrorCode() == 301 || HaveInternetConnection(request->ErrorCode(), false, true)) {
        if (request->ErrorCode() == 0 && request->StatusCode() == 200) {
            const QByteArray& body = request->Body();
            const QByteArray open("<os:totalResults>");
            const qsizetype start = body.indexOf(open);
            const qsizetype end = start < 0 ? -1 : body.indexOf("</os:totalResults>", start);
            if (end > start)
                iNewItemsCount = body.mid(start + open.size(), end - start - open.size()).trimmed().toInt();
        } else if (request->StatusCode() == 503) {
            SetState(NewItemsFailed);
        } else {
            Logger::LogException(
                0x200003c, tag,
                QStringLiteral("CSL 'newitems' returned an error. code: %1, status code %2, error "
                               "string: %3")
                    .arg(request->ErrorCode())
                    .arg(request->StatusCode())
                    .arg(request->ErrorString()));
        }
    }
    ClearRequests(NewItemsRequest);
}

void SupporterManager::onJobListPeekDone()
{
    const char* const tag = "SupporterManager::onJobListPeekDone";
    ServerRequest* request = TakeRequest();
    if (!request || !iDeviceManager)
        return;
    const QString peekMuid = request->property(kListMuidProperty).toString();
    if (peekMuid.compare(ManagerMUID(), Qt::CaseInsensitive) != 0) {
        // Neither whether jobs wait nor the prepare document's ETag is the
        // current device's, and no list is asked for it on this answer.
        Logger::LogInformation(tag, QStringLiteral("The peek of %1 came while %2 is the device: not taken")
                                        .arg(peekMuid, ManagerMUID()));
        // The current device's own requests waited on this one: they go now.
        iRequests &= ~(PeekRequest | DownloadListRequest);
        if (DeviceConnected())
            SendPeekAndNewItemsRequests(false);
        if (!PendingRequests())
            ClearRequests(0);
        return;
    }
    iJobsWaitingOnODS = false;
    const int code = request->StatusCode();
    if (HaveInternetConnection(request->ErrorCode(), true, true)) {
        Logger::LogInformation(tag, QStringLiteral("status code: %1").arg(code));
        if (code == 200 || code == 202)
            iJobsWaitingOnODS = true;
        else if (code != 204 && code != 304 && code != 404)
            Logger::LogException(
                0x2000046, tag,
                QStringLiteral("ODS 'peek' returned unhandled status code: %1, error code: %2, error "
                               "string: %3")
                    .arg(code)
                    .arg(request->ErrorCode())
                    .arg(request->ErrorString()));
    }
    const QString muid = ManagerMUID();
    if (UnitKindTable::KindOf(ManagerProductId()).prepareDocument && iJobsWaitingOnODS) {
        const QString responseEtag = QString::fromLatin1(request->GetHeader("ETag"));
        QString etag;
        if (ReadEtag(etag) && etag != responseEtag)
            SetLastConnectedDeviceSetting(muid, QStringLiteral("ProcessedPrepareXML"),
                                          QStringLiteral("false"));
        if (!IsPrepareXMLProcessed()) {
            DeviceStatusInlineServer::GetInstance().SetEncryptedJobsChanged(muid.toUpper(), true);
            SetLastConnectedDeviceSetting(muid, QStringLiteral("ETagForPrepare"), responseEtag);
        } else {
            iJobsWaitingOnODS = false;
            Logger::LogInformation(
                tag, QStringLiteral(
                         "ODS 'peek' returned status code: %1, but we have already processed Prepare.xml")
                         .arg(code));
        }
    }
    ClearRequests(PeekRequest);
    const bool listFollows = iState != CheckInternetConnection && iJobsWaitingOnODS && iCache;
    if (!iJobsWaitingOnODS)
        CleanCache(QStringList());
    if (!listFollows) {
        ClearRequests(DownloadListRequest);
        return;
    }
    QString status = Setting(iPreferences, "App", "devicestatus");
    status.replace(QLatin1String("%LOCALE%"), iLocale.toLower());
    auto* list = new ServerRequest(true, this);
    list->SetAnswerKind(AnswerKind::JobDocument);
    // The list is this device's: an answer that comes once another device
    // is managed says nothing of that one's jobs.
    list->setProperty(kListMuidProperty, muid);
    connect(list, &ServerRequest::done, this, &SupporterManager::onNewDownloadPackageList);
    list->SendRequest(*iNetworkAccessManager,
                      QUrl(WithSlash(status) + muid + QStringLiteral("/downloads.xml?api=1.0")));
}

void SupporterManager::onNewDownloadPackageList()
{
    const char* const tag = "SupporterManager::onNewDownloadPackageList";
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    Logger::LogInformation(tag, QString::fromUtf8(request->Body()));
    const QString listMuid = request->property(kListMuidProperty).toString();
    if (listMuid.compare(ManagerMUID(), Qt::CaseInsensitive) != 0) {
        Logger::LogInformation(tag, QStringLiteral("The list of %1 came while %2 is the device: not taken")
                                        .arg(listMuid, ManagerMUID()));
    } else if (HaveInternetConnection(request->ErrorCode(), false, true) && request->ErrorCode() == 0) {
        const QStringList urls = DownloadList::Urls(request->Body());
        CleanCache(urls);
        if (iCache && iDeviceManager && !DownloadList::IsWholeList(request->Body())) {
            // Not a list (a portal's page answered with 200, a body cut
            // short): it says nothing of the device's jobs, and what the
            // cache holds for them stays.
            Logger::LogWarning(
                tag, QStringLiteral("The answer is no whole download list; the items of %1 are kept")
                         .arg(ManagerMUID()));
            iCache->StartCache(urls, ManagerMUID());
        } else if (iCache && iDeviceManager) {
            // The device's jobs are exactly this list: what an older list
            // named and this one drops is released (and goes once no other
            // device claims it), so that it is never installed.
            QList<CacheCleanup::Item> items;
            for (CachedItem* cached : iCache->GetCachedItems())
                items.append({cached->URL(), cached->MUIDs(), cached->CacheTimestamp(),
                              cached->IsApplicationUpdate()});
            std::vector<CachePair> dropped;
            for (const auto& claim : CacheCleanup::DroppedClaims(items, urls, ManagerMUID())) {
                Logger::LogInformation(tag, QStringLiteral("No longer listed: %1").arg(claim.first));
                dropped.push_back({claim.first, claim.second});
            }
            if (!dropped.empty())
                iCache->RemoveCachedItems(dropped);
            iCache->StartCache(urls, ManagerMUID());
        }
    } else {
        Logger::LogException(
            0x2000050, tag,
            QStringLiteral("ODS 'downloads.xml' returned an error: %1, status code: %2, error string: "
                           "%3")
                .arg(request->ErrorCode())
                .arg(request->StatusCode())
                .arg(request->ErrorString()));
    }
    ClearRequests(DownloadListRequest);
}

// --- device names -----------------------------------------------------------

void SupporterManager::SendDeviceNameRequest(const QString& muid)
{
    Logger::LogInformation("SupporterManager::SendDeviceNameRequest", QStringLiteral("MUID: %1").arg(muid));
    const QString base = Setting(iPreferences, "App", "devicetype");
    if (muid.contains(QLatin1Char('&')) || base.isEmpty() || !iNetworkAccessManager)
        return;
    QUrl url(WithSlash(base));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("muid"), muid);
    query.addQueryItem(QStringLiteral("locale"), iLocale);
    url.setQuery(query);
    SendDeviceTypeRequest(url);
}

void SupporterManager::SendDeviceTypeRequest(const QUrl& url)
{
    auto* request = new ServerRequest(true, this);
    request->SetAnswerKind(AnswerKind::DeviceTypes);
    connect(request, &ServerRequest::done, this, &SupporterManager::onDeviceTypeDone);
    request->SendRequest(*iNetworkAccessManager, url, "application/atom+xml");
}

void SupporterManager::onDeviceTypeDone()
{
    const char* const tag = "SupporterManager::onDeviceTypeDone";
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    Logger::LogInformation(tag, QString::fromUtf8(request->Body()));
    if (request->ErrorCode() != 0) {
        Logger::LogInformation(tag, QStringLiteral("status code: %1, error code: %2")
                                        .arg(request->StatusCode())
                                        .arg(request->ErrorCode()));
        return;
    }
    const DeviceTypeFeed feed = DeviceTypeFeed::Read(request->Body(), iLocale);
    if (feed.redirect) {
        Logger::LogInformation(tag, QStringLiteral("(extra call)"));
        const QUrl next(feed.nextUrl);
        if (next.isValid() && !next.isEmpty() && iNetworkAccessManager)
            SendDeviceTypeRequest(next);
        return;
    }
    iRefreshDeviceNames = false;
    SetDeviceName(feed.name, true);
    UpdateUI();
}

// --- traffic ----------------------------------------------------------------

void SupporterManager::SendTrafficRequest()
{
    if (!iConfiguration)
        return;
    if (iLastTraffic.isValid() &&
        iLastTraffic.secsTo(QDateTime::currentDateTimeUtc()) <= kTrafficFreshSeconds) {
        emit traffic(iTrafficValue, iConfiguration->Traffic());
        return;
    }
    const QString link = iConfiguration->ServiceAddress(QStringLiteral("traffic"));
    const QString country = iConfiguration->GetCountry(iLocale);
    if (link.isEmpty() || country.isEmpty() || !iNetworkAccessManager)
        return;
    for (const ConfigurationItem& item : iConfiguration->MenuItems()) {
        if (!item.id().contains(QLatin1String(":traffic:")))
            continue;
        const QString key = SettingOr(iPreferences, "Config", "TrafficKey", kDefaultTrafficKey);
        const QUrl url(WithSlash(link) + QStringLiteral("summary/1/xml/%1/%2").arg(country.toLower(), key));
        auto* request = new ServerRequest(false, this);
        request->SetAnswerKind(AnswerKind::Traffic);
        connect(request, &ServerRequest::done, this, &SupporterManager::onTraffic);
        request->SendRequest(*iNetworkAccessManager, url, "application/xml");
        return;
    }
}

void SupporterManager::onTraffic()
{
    ServerRequest* request = TakeRequest();
    if (!request)
        return;
    if (!HaveInternetConnection(request->ErrorCode(), false, true) || request->ErrorCode() != 0)
        return;
    if (!XmlGuard::Admit(request->Body()))
        return;
    QXmlStreamReader reader(request->Body());
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("region"))
            continue;
        const QString length = reader.attributes().value(QLatin1String("totalLengthMeters")).toString();
        if (length.isEmpty())
            continue;
        iLastTraffic = QDateTime::currentDateTimeUtc();
        iTrafficValue = length.toInt();
        emit traffic(iTrafficValue,
                     iConfiguration ? iConfiguration->Traffic() : ConfigurationItem::Traffic());
    }
}

// --- run-time URL parameters ------------------------------------------------

QUrl SupporterManager::ReplaceParametersURL(const QString& text)
{
    const char* const tag = "SupporterManager::ReplaceParametersURL";
    UrlParameters::Values values;
    values.locale = iLocale;
    values.offline = iState == CheckInternetConnection;
    values.flashConnection = Setting(iPreferences, "Ports", "FlashConnection");
    if (DeviceConnected() && UnitKindTable::KindOf(ManagerProductId()).networkLink)
        values.ipAddress = DeviceStatusInlineServer::GetInstance().GetIPAddress(Device());
    UrlParameters::Outcome outcome = UrlParameters::Filled;
    const QString filled = UrlParameters::Fill(text, values, &RandomDcp, &outcome);
    if (outcome == UrlParameters::SkippedOffline)
        Logger::LogInformation(tag, QStringLiteral("URL %1 skipped.").arg(text));
    else if (outcome == UrlParameters::DeviceDisconnected)
        Logger::LogInformation(tag, QStringLiteral("URL %1 device disconnected.").arg(text));
    return filled.isEmpty() ? QUrl() : QUrl(filled);
}
