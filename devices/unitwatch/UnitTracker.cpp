#include "UnitTracker.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Logger.h"
#include "SystemConfig.h"
#include "UnitGreeting.h"
#include "UnitKindTable.h"
#include "UnitWatch.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>

#include <vector>

using Platform::UsbUnit;

namespace {

constexpr int kRetryTickMs = 250;

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The kind table decides which kind a unit on its link is, by its USB
// product id; 0 when no kind takes it.
quint32 ProductIdOf(const UsbUnit& unit)
{
    const UnitKind::Link link =
        unit.kind == UsbUnit::Kind::Network ? UnitKind::Link::Network : UnitKind::Link::Storage;
    const UnitKind* kind = UnitKindTable::Instance().FindForDetection(link, unit.productId);
    return kind ? kind->productId : 0;
}

std::wstring W(const QString& text)
{
    return text.toStdWString();
}

} // namespace

UnitTracker::UnitTracker(QObject* parent) : QObject(parent)
{
    // The unit sits at the other end of its own USB link: never through a proxy.
    iNetwork.setProxy(QNetworkProxy::NoProxy);
    iRetryTimer.setInterval(kRetryTickMs);
    connect(&iRetryTimer, &QTimer::timeout, this, &UnitTracker::onRetryTick);
}

UnitTracker::~UnitTracker()
{
    Stop();
}

void UnitTracker::ReadSettings()
{
    static const char* const kTag = "UnitTracker::ReadSettings";
    iWebPort = kDefaultWebPort;
    iWebPortSet = false;
    iMountUnits = true;
    IniFile settings;
    QString text;
    if (!settings.ReadFile(SystemConfig::GetApplicationIniPath()))
        return;
    QString mount;
    if (settings.GetKeyValue(QStringLiteral("Devices"), QStringLiteral("MountUnits"), mount) &&
        !mount.trimmed().isEmpty())
        iMountUnits = IniFile::ToBool(mount.trimmed());
    if (!settings.GetKeyValue(QStringLiteral("Devices"), QStringLiteral("UnitWebPort"), text) ||
        text.trimmed().isEmpty())
        return;
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535) {
        Logger::LogWarning(kTag, QStringLiteral("[Devices] UnitWebPort \"%1\" is no port; using %2")
                                     .arg(text)
                                     .arg(kDefaultWebPort));
        return;
    }
    iWebPort = quint16(port);
    iWebPortSet = true;
}

bool UnitTracker::Start(unsigned mode)
{
    static const char* const kTag = "UnitTracker::Start";
    iMode = mode;
    ReadSettings();
    if (!iMonitor) {
        const quint32 vendorId = DeviceNavFactory::MakerVendorId();
        if (vendorId > 0xFFFF) {
            Logger::LogWarning(kTag,
                               QStringLiteral("[Devices] VendorId 0x%1 is no USB vendor id; no detection")
                                   .arg(vendorId, 0, 16));
            return false;
        }
        iMonitor = Platform::UsbDeviceMonitor::Create(quint16(vendorId), this);
        if (!iMonitor) {
            Logger::LogWarning(kTag, QStringLiteral("No device detection on this platform"));
            return false;
        }
        connect(iMonitor, &Platform::UsbDeviceMonitor::unitAdded, this, &UnitTracker::onUnitSeen);
        connect(iMonitor, &Platform::UsbDeviceMonitor::unitChanged, this, &UnitTracker::onUnitSeen);
        connect(iMonitor, &Platform::UsbDeviceMonitor::unitRemoved, this, &UnitTracker::onUnitRemoved);
        connect(iMonitor, &Platform::UsbDeviceMonitor::networkAdapterAdded, this,
                &UnitTracker::internetAdapterAdded);
        connect(iMonitor, &Platform::UsbDeviceMonitor::unmountedVolumeFound, this,
                &UnitTracker::onUnmountedVolume);
        iMounter = Platform::VolumeMounter::Create(this);
        if (iMounter)
            connect(iMounter, &Platform::VolumeMounter::finished, this, &UnitTracker::onMounted);
    }
    if (iStarted)
        return true;
    // Reports the units present now, through onUnitSeen, before it returns.
    if (!iMonitor->Start())
        return false;
    iStarted = true;

    // What went while detection was off.
    std::vector<Tracked> gone;
    for (auto it = iUnits.begin(); it != iUnits.end();) {
        if (it->second.stale) {
            gone.push_back(std::move(it->second));
            it = iUnits.erase(it);
        } else {
            ++it;
        }
    }
    for (Tracked& tracked : gone)
        ReportRemoval(tracked);
    return true;
}

void UnitTracker::Stop()
{
    if (iMonitor)
        iMonitor->Stop();
    iStarted = false;
    iRetryTimer.stop();
    for (auto& [key, tracked] : iUnits) {
        tracked.greeting.reset();
        tracked.stale = true;
    }
}

void UnitTracker::Refresh()
{
    if (!iStarted)
        return;
    iMonitor->Refresh();
    for (auto& [key, tracked] : iUnits) {
        if (tracked.unit.kind == UsbUnit::Kind::Network && tracked.muid.isEmpty())
            Greet(tracked, true);
    }
}

bool UnitTracker::Wanted(const UsbUnit& unit) const
{
    return unit.kind == UsbUnit::Kind::Network ? (iMode & gDetectionModeUSB) != 0
                                               : (iMode & gDetectionModeMassStorage) != 0;
}

void UnitTracker::onUnitSeen(const UsbUnit& unit)
{
    if (!Wanted(unit))
        return;
    auto [it, inserted] = iUnits.try_emplace(unit.key);
    if (!inserted && it->second.unit.usbId != unit.usbId) {
        // Another unit in the same place since detection last looked.
        Tracked old = std::move(it->second);
        it->second = Tracked();
        ReportRemoval(old);
        it = iUnits.try_emplace(unit.key).first;
    }
    Tracked& tracked = it->second;
    tracked.unit = unit;
    tracked.stale = false;

    if (unit.kind == UsbUnit::Kind::MassStorage) {
        Report(tracked);
        return;
    }
    if (tracked.muid.isEmpty()) {
        Greet(tracked, false);
        return;
    }
    // A neighbour entry that ages out of the table doesn't take the unit away.
    if (!unit.address.isEmpty())
        tracked.address = unit.address;
    Report(tracked);
}

void UnitTracker::onUnitRemoved(const UsbUnit& unit)
{
    const auto it = iUnits.find(unit.key);
    if (it == iUnits.end())
        return;
    Tracked gone = std::move(it->second);
    iUnits.erase(it);
    ReportRemoval(gone);
}

void UnitTracker::onUnmountedVolume(const UsbUnit& unit)
{
    static const char* const kTag = "UnitTracker::onUnmountedVolume";
    if (!Wanted(unit) || !ProductIdOf(unit) || !iMounter)
        return;
    if (!iMountUnits) {
        Logger::LogInformation(kTag, QStringLiteral("%1 (%2) is not mounted; [Devices] MountUnits is false: "
                                                    "it is served once it is mounted")
                                         .arg(unit.usbId, unit.deviceNode));
        return;
    }
    if (iMounting.count(unit.deviceNode))
        return;
    Logger::LogInformation(kTag, QStringLiteral("%1 (%2) is not mounted; mounting it unless the desktop does")
                                     .arg(unit.usbId, unit.deviceNode));
    iMounting[unit.deviceNode] = unit.usbId;
    // The mounter looks again whether the desktop was quicker.
    QTimer::singleShot(kMountDelayMs, this, [this, node = unit.deviceNode] { iMounter->Mount(node); });
}

void UnitTracker::onMounted(const QString& deviceNode, Platform::VolumeMounter::Outcome outcome,
                            const QString& mountPoint, const QString& message)
{
    static const char* const kTag = "UnitTracker::onMounted";
    const auto it = iMounting.find(deviceNode);
    const QString usbId = it != iMounting.end() ? it->second : deviceNode;
    if (it != iMounting.end())
        iMounting.erase(it);
    using Outcome = Platform::VolumeMounter::Outcome;
    switch (outcome) {
    case Outcome::Mounted:
        Logger::LogInformation(kTag, QStringLiteral("Mounted %1 (%2) at %3, which the desktop had not")
                                         .arg(usbId, deviceNode, mountPoint));
        emit unitMounted(usbId, mountPoint);
        break;
    case Outcome::AlreadyMounted:
        break;
    case Outcome::NoDiskService:
    case Outcome::NotFound:
    case Outcome::Refused:
        Logger::LogWarning(kTag,
                           QStringLiteral("%1 (%2) stays unmounted (%3): it is served once it is mounted, "
                                          "for example from the file manager")
                               .arg(usbId, deviceNode, message));
        emit unitMountFailed(usbId, message);
        return;
    }
    // The mount table tells the monitor too, a moment later.
    Refresh();
}

bool UnitTracker::CanGreet(const Tracked& tracked)
{
    // Without an address the monitor keeps looking for one.
    return !tracked.unit.address.isEmpty() && !QHostAddress(tracked.unit.address).isNull();
}

void UnitTracker::Greet(Tracked& tracked, bool now)
{
    static const char* const kTag = "UnitTracker::Greet";
    const QString address = tracked.unit.address;
    if (!CanGreet(tracked)) {
        if (!address.isEmpty())
            Logger::LogWarning(kTag,
                               QStringLiteral("%1: \"%2\" is no address").arg(tracked.unit.key, address));
        return;
    }
    if (tracked.greeting && tracked.greeting->Address() == address)
        return;
    if (!now && NowMs() < tracked.nextGreetingMs) {
        iRetryTimer.start();
        return;
    }
    Logger::LogTrace(
        kTag,
        QStringLiteral("Asking the unit on %1 at %2 who it is").arg(tracked.unit.interfaceName, address));
    tracked.greeting = std::make_unique<UnitGreeting>(iNetwork, address, iWebPort);
    const QString key = tracked.unit.key;
    connect(tracked.greeting.get(), &UnitGreeting::finished, this,
            [this, key](const QString& muid, const QString& error) { onGreeted(key, muid, error); });
}

void UnitTracker::onGreeted(const QString& key, const QString& muid, const QString& error)
{
    static const char* const kTag = "UnitTracker::onGreeted";
    const auto it = iUnits.find(key);
    if (it == iUnits.end() || !it->second.greeting)
        return;
    Tracked& tracked = it->second;
    // finished() is still on its way out of the greeting.
    UnitGreeting* greeting = tracked.greeting.release();
    greeting->deleteLater();

    if (muid.isEmpty()) {
        // A unit's web service comes up a moment after its link.
        const bool first = tracked.retryDelayMs == 0;
        tracked.retryDelayMs = first ? kFirstRetryMs : qMin(tracked.retryDelayMs * 2, int(kLongestRetryMs));
        tracked.nextGreetingMs = NowMs() + tracked.retryDelayMs;
        const QString text =
            QStringLiteral("The unit at %1 did not say who it is (%2); asking again in %3 ms")
                .arg(greeting->Address(), error)
                .arg(tracked.retryDelayMs);
        if (first)
            Logger::LogWarning(kTag, text);
        else
            Logger::LogTrace(kTag, text);
        iRetryTimer.start();
        return;
    }
    Logger::LogInformation(kTag, QStringLiteral("The unit at %1 is %2").arg(greeting->Address(), muid));
    tracked.muid = muid;
    tracked.address = greeting->Address();
    tracked.retryDelayMs = 0;
    Report(tracked);
}

void UnitTracker::onRetryTick()
{
    bool waiting = false;
    for (auto& [key, tracked] : iUnits) {
        if (tracked.unit.kind != UsbUnit::Kind::Network || !tracked.muid.isEmpty() || tracked.greeting ||
            !CanGreet(tracked))
            continue;
        if (NowMs() >= tracked.nextGreetingMs)
            Greet(tracked, false);
        else
            waiting = true;
    }
    if (!waiting)
        iRetryTimer.stop();
}

std::unique_ptr<DeviceNav> UnitTracker::Record(const Tracked& tracked) const
{
    std::unique_ptr<DeviceNav> record(
        DeviceNavFactory::CreateDevice(tracked.muid, tracked.unit.usbId, ProductIdOf(tracked.unit)));
    if (!record)
        return record;
    record->SetPath(W(tracked.unit.mountPoint));
    record->SetLocationIdentifier(W(tracked.unit.key));
    record->SetState(Connected);
    return record;
}

void UnitTracker::Report(Tracked& tracked)
{
    std::unique_ptr<DeviceNav> record = Record(tracked);
    if (!record) {
        if (!tracked.kindless)
            Logger::LogWarning(
                "UnitTracker::Report",
                QStringLiteral("Ignored %1: no kind of unit takes it").arg(tracked.unit.usbId));
        tracked.kindless = true;
        return;
    }
    const bool network = tracked.unit.kind == UsbUnit::Kind::Network;
    if (network) {
        // The device manager finds the unit through the status store.
        DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
        store.SetIPAddress(*record, tracked.address);
        if (iWebPortSet)
            store.SetProperty(*record, QString(),
                              DeviceProperty(QStringLiteral("WebServerPort"), QString::number(iWebPort)));
    }
    const bool added = !tracked.reported;
    if (!added && *tracked.reported == *record && (!network || tracked.reportedAddress == tracked.address))
        return;
    Logger::LogInformation(
        "UnitTracker::Report",
        QStringLiteral("%1 %2 (product 0x%3) %4")
            .arg(added ? QStringLiteral("Added") : QStringLiteral("Updated"), tracked.unit.usbId)
            .arg(record->ProductId(), 0, 16)
            .arg(network ? tracked.address : tracked.unit.mountPoint));
    // The record goes out last: a receiver may come back into the tracker.
    const std::unique_ptr<DeviceNav> copy(record->Clone());
    tracked.reported = std::move(record);
    tracked.reportedAddress = tracked.address;
    if (added)
        emit deviceAdded(*copy);
    else
        emit deviceUpdated(*copy);
}

void UnitTracker::ReportRemoval(Tracked& tracked)
{
    if (!tracked.reported)
        return;
    std::unique_ptr<DeviceNav> record = std::move(tracked.reported);
    record->SetState(Disconnected);
    if (tracked.unit.kind == UsbUnit::Kind::Network)
        DeviceStatusInlineServer::GetInstance().SetIPAddress(*record, QString());
    Logger::LogInformation("UnitTracker::ReportRemoval",
                           QStringLiteral("Removed %1").arg(tracked.unit.usbId));
    emit deviceRemoved(*record);
}
