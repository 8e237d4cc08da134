#include "VolumeEjectAction.h"

#include "Logger.h"
#include "StatusDisplay.h"
#include "UnitKindTable.h"
#include "WideString.h"

#include <QThread>

namespace {

const char* const kTag = "VolumeEjectAction";

} // namespace

VolumeEjectAction::VolumeEjectAction(QObject* parent)
    : QObject(parent), iFactory([] { return Platform::CreateVolumeEjector(); })
{
}

VolumeEjectAction::~VolumeEjectAction()
{
    // The volume is half way out: let the flush and the disk service finish
    // rather than leave it unmounted but powered.
    if (iThread) {
        iThread->wait();
        delete iThread;
    }
}

void VolumeEjectAction::SetEjectorFactory(EjectorFactory factory)
{
    iFactory = std::move(factory);
}

bool VolumeEjectAction::IsStorageKind(quint32 productId)
{
    const UnitKind* kind = UnitKindTable::Instance().Find(productId);
    return kind && kind->detected && kind->link == UnitKind::Link::Storage;
}

void VolumeEjectAction::Update(const DeviceNav& device, ApplicationState state, const QString& name,
                               const std::optional<UnitBroker::Removal>& removal)
{
    const bool connected = device.IsConnected();
    const bool installed = state == InstallCompleted || state == DeviceIsUpToDate;
    const bool offeredBefore = IsOffered();
    const QString nameBefore = iName;
    iPath = Q(device.Path());
    iVolume = Q(device.MUID()).toLower() + QLatin1Char('\n') + iPath;
    iName = name;
    iCard = UnitKindTable::KindOf(device.ProductId()).inDash;
    iInstalledStorage = connected && installed && !iPath.isEmpty() && IsStorageKind(device.ProductId());

    if (!iNoticeVolume.isEmpty() && !IsRunning()) {
        if (!connected) {
            iGoneSinceNotice = true;
        } else if (iVolume != iNoticeVolume || iGoneSinceNotice || !installed) {
            // Plugged in again, another unit, or new work for it: the outcome is old news.
            ClearNotice();
        }
    }
    if (iInstalledStorage && state == InstallCompleted && removal && iNoticeVolume.isEmpty() &&
        !IsRunning()) {
        // The unit's manager has ejected it by itself: only say how that went.
        // A refused eject leaves the command on offer, to try again.
        iNoticeVolume = iVolume;
        if (removal->safeToUnplug) {
            iDone = true;
            SetNotice(OutcomeText({Platform::IVolumeEjector::Outcome::Ejected, QString()}, Name(), iCard),
                      NoticeKind::Done);
        } else {
            iResult = {Platform::IVolumeEjector::Outcome::Failed, removal->message};
            Logger::LogWarning(kTag,
                               QStringLiteral("eject after the install failed: %1").arg(removal->message));
            SetNotice(OutcomeText(iResult, Name(), iCard), NoticeKind::Failed);
        }
    }
    if (IsOffered() != offeredBefore || iName != nameBefore)
        emit changed();
}

void VolumeEjectAction::NoticeSeen()
{
    if (!IsRunning() && !iNoticeVolume.isEmpty() && (iGoneSinceNotice || iKind == NoticeKind::Failed))
        ClearNotice();
}

void VolumeEjectAction::ClearNotice()
{
    iNoticeVolume.clear();
    iGoneSinceNotice = false;
    iDone = false;
    SetNotice(QString(), NoticeKind::None);
}

bool VolumeEjectAction::IsOffered() const
{
    return iInstalledStorage && !IsRunning() && !iDone;
}

void VolumeEjectAction::Start()
{
    if (!IsOffered() || !iFactory)
        return;
    std::shared_ptr<Platform::IVolumeEjector> ejector = iFactory();
    if (!ejector)
        return;
    Logger::LogInformation(kTag, QStringLiteral("Ejecting %1").arg(iPath));
    iRunVolume = iVolume;
    iRunName = Name();
    iRunCard = iCard;
    const QString path = iPath;
    iThread = QThread::create([this, ejector, path] {
        const Platform::IVolumeEjector::Result result = ejector->Eject(path);
        // Posted to this object: dropped should it be gone by then (it waits
        // for this thread, so it is not gone before).
        QMetaObject::invokeMethod(
            this, [this, result] { Finish(result); }, Qt::QueuedConnection);
    });
    iThread->setObjectName(QStringLiteral("VolumeEject"));
    iThread->start();
    SetNotice(iCard ? tr("Ejecting the %1... Don't take it out yet.").arg(Name())
                    : tr("Ejecting %1... Don't unplug it yet.").arg(Name()),
              NoticeKind::Running);
}

void VolumeEjectAction::Finish(const Platform::IVolumeEjector::Result& result)
{
    if (iThread) {
        iThread->wait();
        iThread->deleteLater();
        iThread = nullptr;
    }
    iResult = result;
    const bool failed = result.iOutcome == Platform::IVolumeEjector::Outcome::Failed;
    Logger::LogInformation(kTag, QStringLiteral("%1: %2").arg(failed ? "failed" : "done", result.iMessage));
    iNoticeVolume = iRunVolume;
    iGoneSinceNotice = false;
    iDone = !failed;
    SetNotice(OutcomeText(result, iRunName, iRunCard), failed ? NoticeKind::Failed : NoticeKind::Done);
    emit finished();
}

void VolumeEjectAction::SetNotice(const QString& text, NoticeKind kind)
{
    if (text == iNotice && kind == iKind)
        return;
    iNotice = text;
    iKind = kind;
    emit changed();
}

VolumeEjectAction::Refusal VolumeEjectAction::RefusalOf(const QString& message)
{
    // The disk service's own words go to the log only; what the user reads
    // is ours, in the user's language.
    if (message.contains(QLatin1String("flushed")))
        return Refusal::NotWritten;
    if (message.contains(QLatin1String("NotAuthorized")) ||
        message.contains(QLatin1String("not authorized"), Qt::CaseInsensitive))
        return Refusal::NotAllowed;
    if (message.contains(QLatin1String("Busy")) || message.contains(QLatin1String("busy")) ||
        message.contains(QLatin1String("in use")))
        return Refusal::InUse;
    return Refusal::Other;
}

QString VolumeEjectAction::OutcomeText(const Platform::IVolumeEjector::Result& result, const QString& name,
                                       bool card)
{
    // A card's texts name it as "the NAME" and say "take it out"; a unit's
    // say "unplug".
    switch (result.iOutcome) {
    case Platform::IVolumeEjector::Outcome::Ejected:
    case Platform::IVolumeEjector::Outcome::Unmounted:
        return card ? tr("The %1 is ejected: you can take it out now.").arg(name)
                    : tr("%1 is ejected: you can unplug it now.").arg(name);
    case Platform::IVolumeEjector::Outcome::SafeToRemove:
        // Written, but still mounted: not yet safe.
        return card ? tr("Everything is written to the %1, but no disk service could eject it. Eject it in "
                         "your "
                         "file manager before you take it out.")
                          .arg(name)
                    : tr("Everything is written to %1, but no disk service could eject it. Eject it in your "
                         "file manager before you unplug it.")
                          .arg(name);
    case Platform::IVolumeEjector::Outcome::Failed:
        break;
    }
    switch (RefusalOf(result.iMessage)) {
    case Refusal::InUse:
        return card ? tr("The %1 is still in use and was not ejected. Close any window that shows its files "
                         "(a "
                         "file manager, for one), then choose Safely remove again.")
                          .arg(name)
                    : tr("%1 is still in use and was not ejected. Close any window that shows its files (a "
                         "file manager, for one), then choose Safely remove again.")
                          .arg(name);
    case Refusal::NotAllowed:
        return card ? tr("The desktop did not allow the %1 to be ejected. Eject it in your file manager "
                         "before "
                         "you take it out.")
                          .arg(name)
                    : tr("The desktop did not allow %1 to be ejected. Eject it in your file manager before "
                         "you "
                         "unplug it.")
                          .arg(name);
    case Refusal::NotWritten:
        return card
                   ? tr("Not everything could be written to the %1. Don't take it out: choose Safely remove "
                        "again.")
                         .arg(name)
                   : tr("Not everything could be written to %1. Don't unplug it: choose Safely remove again.")
                         .arg(name);
    case Refusal::Other:
        break;
    }
    return card
               ? tr("The %1 could not be ejected. Eject it in your file manager before you take it out.")
                     .arg(name)
               : tr("%1 could not be ejected. Eject it in your file manager before you unplug it.").arg(name);
}

QString VolumeEjectAction::Name() const
{
    // Worded when asked, so that it follows a change of language.
    if (iCard)
        return StatusDisplay::FillPlaceholders(tr("%TARNEX% memory card"));
    return iName.isEmpty() ? tr("your navigation device") : iName;
}

QString VolumeEjectAction::CommandText()
{
    return tr("Safely &remove");
}

QString VolumeEjectAction::CommandName()
{
    return tr("Safely remove");
}

QString VolumeEjectAction::CommandToolTip(const QString& name)
{
    return tr("Writes everything to %1 and ejects it, so that you can unplug it.").arg(name);
}

QString VolumeEjectAction::MenuText(const QString& name)
{
    // A unit's "&" is a character, not a mnemonic.
    QString shown = name;
    return tr("Safely remove %1").arg(shown.replace(QLatin1Char('&'), QLatin1String("&&")));
}
