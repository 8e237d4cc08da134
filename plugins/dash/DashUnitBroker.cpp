#include "DashUnitBroker.h"

#include "CachedJobs.h"
#include "CardBackup.h"
#include "CardImage.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "InstalledList.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "PcmiServer.h"
#include "PrepareDocument.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "WideString.h"

#include <QDateTime>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>
#include <utility>

const char* const DashUnitBroker::kBackupSection = "App";
const char* const DashUnitBroker::kBackupKey = "UpdateThroughBackup";

namespace {

DeviceNavInDashV3* CloneAsCard(const DeviceNav& device)
{
    if (const auto* card = dynamic_cast<const DeviceNavInDashV3*>(&device))
        return new DeviceNavInDashV3(*card);
    return new DeviceNavInDashV3(device);
}

} // namespace

DashUnitBroker::DashUnitBroker(const DeviceNav& device, QObject* parent)
    : UnitInstallBroker(parent), iDevice(CloneAsCard(device))
{
}

DashUnitBroker::~DashUnitBroker()
{
    if (iWork) {
        iWork->disconnect(this);
        iWork->SetInterrupted();
        iWork->wait();
    }
    delete iDevice;
}

bool DashUnitBroker::UpdateThroughBackup(const IniFile& preferences)
{
    QString value;
    if (!preferences.GetKeyValue(QLatin1String(kBackupSection), QLatin1String(kBackupKey), value) ||
        value.trimmed().isEmpty())
        return true;
    return IniFile::ToBool(value);
}

DeviceNav* DashUnitBroker::Device()
{
    return iDevice;
}

void DashUnitBroker::SetDevice(const DeviceNav& device)
{
    std::unique_ptr<DeviceNavInDashV3> next(CloneAsCard(device));
    // A later detection of the same card knows less than its identification
    // did: what the image told stays.
    // A card plugged in again is checked and identified anew.
    const bool sameCard = iDevice->IsConnected() && next->IsConnected() &&
                          (iDevice->DetectedSameDevice(*next) ||
                           (next->MUID().empty() && Q(next->Path()) == Q(iDevice->Path())));
    if (sameCard &&
        (next->MUID().empty() || Q(next->MUID()).compare(Q(iDevice->MUID()), Qt::CaseInsensitive) == 0)) {
        if (next->MUID().empty())
            next->SetMUID(iDevice->MUID());
        if (!next->IsIdentified()) {
            next->SetIsIdentified(iDevice->IsIdentified());
            next->SetVersion(iDevice->Version());
        }
        next->SetIsCorruptImage(next->IsCorruptImage() || iDevice->IsCorruptImage());
        if (next->BackupImagePath().isEmpty())
            next->SetBackupImagePath(iDevice->BackupImagePath());
        if (next->Path().empty())
            next->SetPath(iDevice->Path());
        if (next->Name().empty())
            next->SetName(iDevice->Name());
    }
    delete iDevice;
    iDevice = next.release();
    if (!iDevice->IsConnected() && iWork) {
        Logger::LogInformation("DashUnitBroker::SetDevice",
                               QStringLiteral("The card went away; stopping its work"));
        iWork->SetInterrupted();
    }
}

void DashUnitBroker::SetName(const QString& name)
{
    iDevice->SetName(name.toStdWString());
}

void DashUnitBroker::SetState(DeviceState state)
{
    iDevice->SetState(state);
}

bool DashUnitBroker::HasDeviceAddress() const
{
    return iDevice->IsConnected() && !iDevice->Path().empty();
}

bool DashUnitBroker::IsDeviceReady() const
{
    return HasDeviceAddress() && iDevice->IsIdentified() && !iDevice->IsCorruptImage() &&
           iDevice->State() != Broken;
}

bool DashUnitBroker::IsManagerBusy() const
{
    return iWork && iWork->Plan().kind != CardPlan::Kind::Identify;
}

void DashUnitBroker::OnStarted()
{
    Logger::LogInformation("DashUnitBroker::OnStarted",
                           QStringLiteral("Card %1, image %2, through a backup: %3")
                               .arg(MUID(), iImagePath)
                               .arg(UpdateThroughBackup(iPreferences) ? 1 : 0));
    EmitLater(&DashUnitBroker::hello);
}

bool DashUnitBroker::StopDevice(bool deviceAttached)
{
    Logger::LogInformation("DashUnitBroker::StopDevice", QStringLiteral("attached: %1").arg(deviceAttached));
    iStarted = false;
    iTriggerPending = false;
    StopPcmi();
    if (iWork && !deviceAttached)
        iWork->SetInterrupted();
    return false;
}

void DashUnitBroker::EmitLater(void (DashUnitBroker::*signal)())
{
    // Never from inside the support manager's own call into this manager.
    QTimer::singleShot(0, this, [this, signal] { emit(this->*signal)(); });
}

CardPlan DashUnitBroker::BasePlan(CardPlan::Kind kind) const
{
    CardPlan plan;
    plan.kind = kind;
    plan.imagePath = iImagePath;
    plan.muid = !MUID().isEmpty() ? MUID() : !iBackupMuid.isEmpty() ? iBackupMuid : iLastMuid.toUpper();
    plan.userDataPath = SystemConfig::GetUserDataPath();
    plan.stagingFolder = QDir(SystemConfig::GetUserCachePath()).filePath(QStringLiteral("CardStaging"));
    plan.volumePath = Q(iDevice->Path());
    return plan;
}

bool DashUnitBroker::StartWork(CardPlan plan)
{
    if (iWork) {
        Logger::LogInformation("DashUnitBroker::StartWork", QStringLiteral("The card is busy"));
        return false;
    }
    iWork = new CardWork(plan, this);
    connect(iWork, &CardWork::stageChanged, this, &DashUnitBroker::onStageChanged, Qt::QueuedConnection);
    connect(iWork, &QThread::finished, this, &DashUnitBroker::onWorkFinished, Qt::QueuedConnection);
    iWork->start();
    return true;
}

// --- identification ---------------------------------------------------------

void DashUnitBroker::IdentifyDevice(const QString& muid, const IniFile& preferences)
{
    static const char* const kTag = "DashUnitBroker::IdentifyDevice";
    iPreferences = preferences;
    iLastMuid = muid;
    DeviceNavInDashV3::FileSystemImageTypes type = DeviceNavInDashV3::FileSystemImageNone;
    if (!DeviceNavInDashV3::GetImageExt3(Q(iDevice->Path()), iImagePath, type)) {
        Logger::LogWarning(kTag, QStringLiteral("No card image on %1").arg(Q(iDevice->Path())));
        iImagePath.clear();
        QTimer::singleShot(0, this, [this] { emit identified(false); });
        return;
    }
    if (!CardWork::IsImageInVolume(iImagePath, Q(iDevice->Path()))) {
        Logger::LogWarning(kTag,
                           QStringLiteral("The card image %1 is a link or outside the card").arg(iImagePath));
        iImagePath.clear();
        QTimer::singleShot(0, this, [this] { emit identified(false); });
        return;
    }
    if (iWork) {
        // The card's last work (cut off by a pull) is still ending: identify after it.
        iIdentifyPending = true;
        return;
    }
    DeviceStatusInlineServer::GetInstance().SetEXT3ImageName(muid.toUpper(),
                                                             QFileInfo(iImagePath).fileName());
    // An install cut off while it went through a backup: the backup is whole,
    // and the user decides whether it goes back onto the card. Which backup
    // is this card's own is known once the check and the identity are in.
    iBackupCandidate = true;
    StartIdentify();
}

void DashUnitBroker::StartIdentify()
{
    StartWork(BasePlan(CardPlan::Kind::Identify));
}

bool DashUnitBroker::OfferRestore(const CardOutcome& outcome)
{
    // The backup is looked for by the card itself, not by the unit that came
    // in last: a readable card by the MUID it names, a damaged one (cut off
    // while its backup was written back) by its file system's UUID.
    CardBackup::Card card;
    card.imageName = QFileInfo(iImagePath).fileName();
    card.imageSize = QFileInfo(iImagePath).size();
    if (outcome.kind == CardOutcome::Kind::Done && outcome.identity)
        card.muid = outcome.identity->muid;
    card.damaged = outcome.kind == CardOutcome::Kind::Damaged;
    card.uuid = CardImage::ReadUuid(iImagePath);
    const auto backup = CardBackup::FindFor(SystemConfig::GetUserDataPath(), card);
    if (!backup)
        return false;
    Logger::LogInformation(
        "DashUnitBroker::OfferRestore",
        QStringLiteral("Offering the backup of %1 from %2 (%3)")
            .arg(backup->muid, backup->DateText(), QLatin1String(CardBackup::StageName(backup->stage))));
    iQuestion = Question::Restore;
    iBackupMuid = backup->muid.toUpper();
    iDevice->SetBackupImagePath(CardBackup::ImagePath(SystemConfig::GetUserDataPath(), iBackupMuid));
    // What the question names the card by: the volume's label where the card
    // is a volume of its own, else its size; and whether Cancel leaves it
    // damaged. The time is the one the backup recorded, to the second.
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const QString volume = QDir::cleanPath(Q(iDevice->Path()));
    const QStorageInfo storage(volume);
    const QString label =
        storage.isValid() && QDir::cleanPath(storage.rootPath()) == volume ? storage.name() : QString();
    store.SetProperty(iBackupMuid, QString(), DeviceProperty(QStringLiteral("BackupCardName"), label));
    store.SetProperty(
        iBackupMuid, QString(),
        DeviceProperty(QStringLiteral("BackupCardBytes"), QString::number(qMax<qint64>(card.imageSize, 0))));
    store.SetProperty(iBackupMuid, QString(),
                      DeviceProperty(QStringLiteral("BackupCardDamaged"),
                                     card.damaged ? QStringLiteral("true") : QStringLiteral("false")));
    emit requestRestoreImage(backup->DateText(), iBackupMuid);
    return true;
}

void DashUnitBroker::FinishIdentify(const CardOutcome& outcome)
{
    static const char* const kTag = "DashUnitBroker::FinishIdentify";
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    if (std::exchange(iBackupCandidate, false) && OfferRestore(outcome))
        return;
    switch (outcome.kind) {
    case CardOutcome::Kind::Done: {
        const CardIdentity& identity = *outcome.identity;
        Logger::LogInformation(kTag,
                               QStringLiteral("Card %1, version %2").arg(identity.muid, identity.version));
        iDevice->SetMUID(identity.muid.toStdWString());
        iDevice->SetVersion(identity.version);
        iDevice->SetIsIdentified(true);
        iDevice->SetIsCorruptImage(false);
        if (iDevice->State() == Broken)
            iDevice->SetState(Connected);
        if (!identity.rsid.isEmpty())
            store.SetRSID(identity.muid, identity.rsid);
        store.SetEXT3ImageName(identity.muid, QFileInfo(iImagePath).fileName());
        store.SetFreeSpaceMemoryCard(identity.muid, QString::number(outcome.freeBytes));
        // A card's content can be looked at and its personal items removed
        // (the main dialog's "My content").
        store.SetPersonalContentEnabled(*iDevice, true);
        emit identified(true);
        return;
    }
    case CardOutcome::Kind::Damaged:
        Logger::LogWarning(kTag,
                           QStringLiteral("Damaged card image %1: %2").arg(iImagePath, outcome.message));
        iDevice->SetIsCorruptImage(true);
        iDevice->SetState(Broken);
        break;
    case CardOutcome::Kind::ReadOnly:
        Logger::LogWarning(kTag, QStringLiteral("Read-only card image %1").arg(iImagePath));
        iDevice->SetIsCorruptImage(false);
        iDevice->SetState(Broken);
        break;
    default:
        Logger::LogWarning(kTag, QStringLiteral("Card not identified: %1").arg(outcome.message));
        break;
    }
    emit identified(false);
}

// --- install -----------------------------------------------------------------

QList<CardItem> DashUnitBroker::ItemsOf(const QList<UnitJob>& jobs)
{
    QList<CardItem> items;
    for (const UnitJob& job : jobs) {
        CardItem item;
        item.url = job.iUrl;
        item.file = job.iCachePath;
        item.md5 = job.iMd5Hex;
        item.name = job.iName;
        items << item;
    }
    return items;
}

bool DashUnitBroker::BeginInstall(const QList<UnitJob>& jobs)
{
    iJobs = jobs;
    // A changed prepare document is fetched and applied with the jobs.
    if (DeviceStatusInlineServer::GetInstance().HasEncryptedJobsChanged(MUID()) && iAccessManager &&
        !iJobService.isEmpty()) {
        FetchPrepareDocument();
        return true;
    }
    StartInstall(UpdateThroughBackup(iPreferences), false);
    return true;
}

void DashUnitBroker::FetchPrepareDocument()
{
    static const char* const kTag = "DashUnitBroker::FetchPrepareDocument";
    QString base = iJobService.trimmed();
    base.replace(QLatin1String("%LOCALE%"), iLocale.toLower());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // The MUID is letters and digits only: it cannot change the path.
    const QUrl url(base + MUID() + QStringLiteral("/peek?api=1.0&prepare=true"));
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        Logger::LogWarning(kTag, QStringLiteral("Job service address not usable: %1").arg(base));
        StartInstall(UpdateThroughBackup(iPreferences), false);
        return;
    }
    iFetchingPrepare = true;
    auto* request = new ServerRequest(this);
    request->SetTimeout(30000);
    connect(request, &ServerRequest::done, this, [this, request] {
        request->deleteLater();
        iFetchingPrepare = false;
        iRemovals.clear();
        std::optional<PrepareDocument> document;
        if (request->ErrorCode() == 0 && request->StatusCode() / 100 == 2)
            document = PrepareDocument::Parse(request->Body());
        if (document) {
            iRemovals = document->removals;
            iPrepareApplied = true;
            Logger::LogInformation(
                "DashUnitBroker::FetchPrepareDocument",
                QStringLiteral("Prepare document: %1 files to remove").arg(iRemovals.size()));
        } else {
            Logger::LogWarning("DashUnitBroker::FetchPrepareDocument",
                               QStringLiteral("No usable prepare document (status %1, error %2)")
                                   .arg(request->StatusCode())
                                   .arg(request->ErrorCode()));
        }
        if (iStarted && IsDeviceReady() && !iWork)
            StartInstall(UpdateThroughBackup(iPreferences), false);
    });
    request->SendRequest(*iAccessManager, url);
}

void DashUnitBroker::StartInstall(bool throughBackup, bool resumeBackup)
{
    CardPlan plan = BasePlan(CardPlan::Kind::Install);
    SetRemoval(std::nullopt);
    plan.throughBackup = throughBackup;
    plan.resumeBackup = resumeBackup;
    plan.items = ItemsOf(iJobs);
    for (const UnitJob& job : std::as_const(iJobs)) {
        plan.refusals << job.iRefusal;
        plan.refusalCodes << job.iRefusalCode;
    }
    plan.removals = iRemovals;
    plan.ejector = Ejector();
    plan.eject = iEjectAfterInstall;
    if (StartWork(plan)) {
        iReport.SetMuid(plan.muid);
        iReport.Begin(iJobs, InstallReport::Session::Running);
        iDevice->SetBackupImagePath(throughBackup ? CardBackup::ImagePath(plan.userDataPath, plan.muid)
                                                  : QString());
        EmitReports();
    }
}

void DashUnitBroker::onStageChanged(int state)
{
    ChangeState(DeviceState(state));
}

void DashUnitBroker::ChangeState(DeviceState state)
{
    if (iDevice->State() == state)
        return;
    iDevice->SetState(state);
    emit deviceStateChanged(*iDevice);
}

void DashUnitBroker::FinishInstall(const CardOutcome& outcome)
{
    static const char* const kTag = "DashUnitBroker::FinishInstall";
    Logger::LogInformation(
        kTag, QStringLiteral("Install ended: %1 %2").arg(int(outcome.kind)).arg(outcome.message));
    if (outcome.freeBytes >= 0)
        DeviceStatusInlineServer::GetInstance().SetFreeSpaceMemoryCard(MUID(),
                                                                       QString::number(outcome.freeBytes));
    if (outcome.kind == CardOutcome::Kind::NoRoomForBackup) {
        // Nothing was written: the user decides whether the install goes
        // straight onto the card.
        iQuestion = Question::RestartInstallation;
        iReport.Begin(iJobs, InstallReport::Session::Waiting);
        emit requestRestartInstallation();
        return;
    }
    iReport.SetSession(InstallReport::Session::Done);
    PostResults();
    switch (outcome.kind) {
    case CardOutcome::Kind::Damaged:
        iDevice->SetIsCorruptImage(true);
        iDevice->SetState(Broken);
        emit identified(false);
        return;
    case CardOutcome::Kind::Stopped:
        // The support manager hears that the work is over even when the
        // record already says the card is gone.
        iDevice->SetState(iDevice->IsConnected() ? Connected : Disconnected);
        emit deviceStateChanged(*iDevice);
        return;
    default:
        break;
    }
    if (outcome.kind == CardOutcome::Kind::Done && iPrepareApplied) {
        // The card is prepared as the document says: the next peek need not
        // bring it again.
        iPrepareApplied = false;
        iRemovals.clear();
        DeviceStatusInlineServer::GetInstance().SetEncryptedJobsChanged(MUID(), false);
        emit processedPrepareXML(true);
    }
    ChangeState(Connected);
    EmitReports();
    // A card restored before it was identified is identified now, so that its
    // road goes on.
    if (!iDevice->IsIdentified() && iDevice->IsConnected())
        QTimer::singleShot(0, this, [this] {
            if (!iWork && !iDevice->IsIdentified())
                IdentifyDevice(iLastMuid, iPreferences);
        });
}

void DashUnitBroker::onWorkFinished()
{
    CardWork* work = iWork;
    if (!work)
        return;
    iWork = nullptr;
    iLastOutcome = work->Outcome();
    const CardPlan::Kind kind = work->Plan().kind;
    if (kind == CardPlan::Kind::Install)
        SyncReport(work->Progress());
    work->wait();
    work->deleteLater();
    if (kind == CardPlan::Kind::Identify) {
        FinishIdentify(iLastOutcome);
    } else if (kind == CardPlan::Kind::Remove) {
        if (iLastOutcome.freeBytes >= 0)
            DeviceStatusInlineServer::GetInstance().SetFreeSpaceMemoryCard(
                MUID(), QString::number(iLastOutcome.freeBytes));
        if (iLastOutcome.kind == CardOutcome::Kind::Damaged) {
            iDevice->SetIsCorruptImage(true);
            iDevice->SetState(Broken);
            emit identified(false);
        }
        if (auto done = std::exchange(iRemoveDone, nullptr))
            done(iLastOutcome.kind == CardOutcome::Kind::Done, iLastOutcome.kind == CardOutcome::Kind::Done
                                                                   ? QStringLiteral("Removed.")
                                                                   : iLastOutcome.message);
    } else {
        SetRemoval(iLastOutcome.removal);
        FinishInstall(iLastOutcome);
    }
    if (iIdentifyPending && !iWork) {
        iIdentifyPending = false;
        IdentifyDevice(iLastMuid, iPreferences);
    }
    WorkEnded();
}

void DashUnitBroker::HandleDeviceException(DeviceException exception)
{
    static const char* const kTag = "DashUnitBroker::HandleDeviceException";
    const Question question = iQuestion;
    iQuestion = Question::None;
    Logger::LogInformation(kTag,
                           QStringLiteral("Answer %1 to question %2").arg(int(exception)).arg(int(question)));
    switch (question) {
    case Question::Restore:
        if (exception == DeviceExceptionRestoreImage) {
            // The jobs that the cache still holds go into the backup first,
            // then it is written back: nothing is fetched again.
            const QString muid = MUID().isEmpty() ? iBackupMuid : MUID();
            if (iCache && !muid.isEmpty() && !CachedJobs::Busy(*iCache, muid))
                iJobs = CachedJobs::ForDevice(*iCache, muid);
            StartInstall(true, true);
        } else {
            CardBackup::Remove(SystemConfig::GetUserDataPath(), iBackupMuid);
            iDevice->SetBackupImagePath(QString());
            iBackupMuid.clear();
            StartIdentify();
        }
        break;
    case Question::RestartInstallation:
        if (exception == DeviceExceptionRestartInstallation)
            StartInstall(false, false);
        break;
    case Question::None:
        break;
    }
}

// --- reports -----------------------------------------------------------------

void DashUnitBroker::SyncReport(const CardProgress& progress)
{
    QList<UnitJob>& jobs = iReport.Jobs();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < jobs.size() && i < progress.jobs.size(); ++i) {
        UnitJob& job = jobs[i];
        const auto state = progress.jobs.at(i);
        if (state != CardProgress::JobState::Pending && job.iStartTime == 0)
            job.iStartTime = now;
        job.iProgress = progress.jobProgress.value(i);
        switch (state) {
        case CardProgress::JobState::Pending:
            job.iStatus = UnitJob::Status::Pending;
            break;
        case CardProgress::JobState::Running:
            job.iStatus = UnitJob::Status::Started;
            break;
        case CardProgress::JobState::Succeeded:
        case CardProgress::JobState::Failed:
            job.iStatus = UnitJob::Status::Finished;
            job.iStatusCode = progress.jobCodes.value(i);
            job.iStatusText = progress.jobTexts.value(i);
            job.iRoomNeeded = job.iStatusCode == UnitJob::kNoRoom ? progress.jobRoomNeeded.value(i) : 0;
            job.iEndTime = now;
            break;
        }
    }
}

void DashUnitBroker::SyncReport()
{
    if (iWork && iWork->Plan().kind == CardPlan::Kind::Install)
        SyncReport(iWork->Progress());
}

// --- my content ----------------------------------------------------------------

const QStringList& DashUnitBroker::PersonalFolders()
{
    static const QStringList folders{QStringLiteral("favourites"), QStringLiteral("poi")};
    return folders;
}

QString DashUnitBroker::PersonalItemPath(const QString& id)
{
    const auto parts = CardImage::SplitPath(id);
    if (!parts || parts->size() != 2 || !PersonalFolders().contains(parts->first()))
        return QString();
    return QStringLiteral("personal/") + parts->join(QLatin1Char('/'));
}

bool DashUnitBroker::StartPcmi()
{
    if (!IsDeviceReady() || iImagePath.isEmpty()) {
        Logger::LogWarning("DashUnitBroker::StartPcmi", QStringLiteral("No card to show"));
        return false;
    }
    if (!iPcmi)
        iPcmi = new PcmiServer([this](const QString& message) { return ContentPage(message); },
                               [this](const QString& id, std::function<void(bool, QString)> done) {
                                   RemovePersonalItem(id, std::move(done));
                               },
                               this);
    return iPcmi->Start();
}

void DashUnitBroker::StopPcmi()
{
    if (iPcmi)
        iPcmi->Stop();
}

QString DashUnitBroker::GetPcmiUrl() const
{
    return iPcmi ? iPcmi->Url() : QString();
}

QByteArray DashUnitBroker::ContentPage(const QString& message)
{
    const auto escape = [](const QString& text) { return text.toHtmlEscaped().toUtf8(); };
    QByteArray html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>My content</title>"
        "<style>body{font-family:sans-serif;margin:2em}td{padding:2px 12px}</style></head><body>"
        "<h1>My content</h1>\n";
    html += "<p>Card " + escape(MUID()) + "</p>\n";
    if (!message.isEmpty())
        html += "<p id=\"message\">" + escape(message) + "</p>\n";
    if (iWork) {
        // The image is being written: it is not read meanwhile.
        return html + "<p>The card is busy. Reload this page in a moment.</p></body></html>\n";
    }
    CardImage image;
    if (!image.Open(iImagePath, CardImage::Mode::ReadOnly))
        return html + "<p>The card cannot be read.</p></body></html>\n";
    html += "<p>Free space: " + QByteArray::number(image.FreeBytes() / (1024 * 1024)) + " MiB</p>\n";
    html += "<h2>Installed</h2>\n<table>\n";
    const auto installed = image.ReadFile(QLatin1String(InstalledList::kPath), InstalledList::kMaxSize);
    const InstalledList list = InstalledList::Parse(installed.value_or(QByteArray()));
    for (const auto& entry : list.Entries())
        html += "<tr><td>" + escape(CachedJobs::NameOf(entry.url)) + "</td></tr>\n";
    html += "</table>\n<h2>Personal items</h2>\n<table>\n";
    for (const QString& folder : PersonalFolders()) {
        QList<CardImage::Entry> entries;
        if (!image.IsFolder(QStringLiteral("personal/") + folder) ||
            !image.List(QStringLiteral("personal/") + folder, entries))
            continue;
        for (const CardImage::Entry& entry : entries) {
            if (entry.folder || entry.path.count(QLatin1Char('/')) != 2)
                continue;
            const QString id = entry.path.mid(int(strlen("personal/")));
            html += "<tr><td>" + escape(id) + "</td><td>" + QByteArray::number(entry.size) +
                    " bytes</td><td><form method=\"post\" action=\"remove\"><input type=\"hidden\" "
                    "name=\"item\" value=\"" +
                    escape(id) + "\"><button type=\"submit\">Remove</button></form></td></tr>\n";
        }
    }
    return html + "</table>\n</body></html>\n";
}

void DashUnitBroker::RemovePersonalItem(const QString& id, std::function<void(bool, QString)> done)
{
    const QString path = PersonalItemPath(id);
    if (path.isEmpty()) {
        done(false, QStringLiteral("No such personal item."));
        return;
    }
    if (iWork || !IsDeviceReady()) {
        done(false, QStringLiteral("The card is busy; try again in a moment."));
        return;
    }
    // The same checked path as an install: the image is checked, the file
    // removed with the ordered writes, and the image checked again.
    CardPlan plan = BasePlan(CardPlan::Kind::Remove);
    plan.removals = {path};
    iRemoveDone = std::move(done);
    if (!StartWork(plan)) {
        if (auto callback = std::exchange(iRemoveDone, nullptr))
            callback(false, QStringLiteral("The card is busy; try again in a moment."));
    }
}
