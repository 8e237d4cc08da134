#include "DeviceStatusInlineServer.h"

#include "DeviceNav.h"
#include "IniFile.h"
#include "SingletonHook.h"

namespace {

const QString kInstanceName = QStringLiteral("SupporterApplication");

const QString kRescue = QStringLiteral("rescue");
const QString kPersonalContent = QStringLiteral("pcmi");
const QString kFindUpdates = QStringLiteral("findupdates");
const QString kIPAddress = QStringLiteral("ipaddress");
const QString kVehicle = QStringLiteral("vehicle");
const QString kDeviceStatusChanged = QStringLiteral("devicestatuschanged");
const QString kProtocolVersion = QStringLiteral("protocolversion");
const QString kStatusId = QStringLiteral("statusid");
const QString kRSID = QStringLiteral("rsid");
const QString kFreeSpaceMemoryCard = QStringLiteral("freespacememorycard");
const QString kEXT3ImageName = QStringLiteral("ext3imagename");
const QString kEncryptedJobsChanged = QStringLiteral("encryptedjobschanged");
const QString kSupportedBrands = QStringLiteral("supportedbrands");
const QString kLastJob = QStringLiteral("LastJob");
const QString kFailedItem = QStringLiteral("Item");
const QString kRoomNeeded = QStringLiteral("RoomNeeded");

// A version of the short form "d.x".
bool IsShortVersion(const QString& version)
{
    return version.size() == 3 && version.indexOf(QLatin1Char('.')) == 1;
}

} // namespace

DeviceStatusInlineServer* DeviceStatusInlineServer::sInstance = nullptr;

DeviceStatusInlineServer& DeviceStatusInlineServer::GetInstance()
{
    if (!sInstance) {
        sInstance = HookedSingleton::Shared<DeviceStatusInlineServer>(
            kInstanceName, [] { return new DeviceStatusInlineServer; });
    }
    return *sInstance;
}

void DeviceStatusInlineServer::Delete()
{
    Clear();
    // Deleted by hand, the store must not stay behind in the hook, which
    // would delete it once more at the end.
    if (SingletonHook* hook = HookedSingleton::GetInstance()) {
        if (hook->GetInstance(kInstanceName) == this)
            hook->SetInstance(kInstanceName, nullptr);
    }
    if (sInstance == this)
        sInstance = nullptr;
    delete this;
}

void DeviceStatusInlineServer::Clear()
{
    iDevices.clear();
}

QString DeviceStatusInlineServer::KeyOf(const DeviceNav& device)
{
    return QString::fromStdWString(device.MUID()).toUpper();
}

DeviceProperty DeviceStatusInlineServer::GetProperty(const QString& key, const QString& path,
                                                     const QString& name) const
{
    const auto entry = iDevices.constFind(key);
    if (entry == iDevices.constEnd())
        return DeviceProperty();
    return entry->iRoot.GetProperty(path, name);
}

DeviceProperty DeviceStatusInlineServer::GetProperty(const DeviceNav& device, const QString& path,
                                                     const QString& name) const
{
    return GetProperty(KeyOf(device), path, name);
}

void DeviceStatusInlineServer::SetProperty(const QString& key, const QString& path,
                                           const DeviceProperty& property)
{
    auto entry = iDevices.find(key);
    if (entry == iDevices.end()) {
        entry = iDevices.insert(key, Entry());
    } else {
        const DeviceProperty current = entry->iRoot.GetProperty(path, property.GetName());
        if (current.GetType() == property.GetType() && current.GetValue() == property.GetValue())
            return;
    }
    if (entry->iRoot.SetProperty(path, property))
        entry->iLastModified = QDateTime::currentDateTime();
}

void DeviceStatusInlineServer::SetProperty(const DeviceNav& device, const QString& path,
                                           const DeviceProperty& property)
{
    SetProperty(KeyOf(device), path, property);
}

QDateTime DeviceStatusInlineServer::GetLastModified(const QString& key) const
{
    const auto entry = iDevices.constFind(key);
    return entry == iDevices.constEnd() ? QDateTime() : entry->iLastModified;
}

QDateTime DeviceStatusInlineServer::GetLastModified(const DeviceNav& device) const
{
    return GetLastModified(KeyOf(device));
}

QString DeviceStatusInlineServer::GetText(const QString& key, const QString& name) const
{
    return GetProperty(key, QString(), name).GetString();
}

void DeviceStatusInlineServer::SetText(const QString& key, const QString& name, const QString& text)
{
    SetProperty(key, QString(), DeviceProperty(name, text));
}

bool DeviceStatusInlineServer::GetBool(const QString& key, const QString& name) const
{
    return IniFile::ToBool(GetText(key, name));
}

void DeviceStatusInlineServer::SetBool(const QString& key, const QString& name, bool value)
{
    SetText(key, name, IniFile::ToString(value));
}

bool DeviceStatusInlineServer::IsInRescueMode(const DeviceNav& device) const
{
    return GetBool(KeyOf(device), kRescue);
}

void DeviceStatusInlineServer::SetRescueMode(const DeviceNav& device, bool rescue)
{
    SetBool(KeyOf(device), kRescue, rescue);
}

bool DeviceStatusInlineServer::IsPersonalContentEnabled(const DeviceNav& device) const
{
    return GetBool(KeyOf(device), kPersonalContent);
}

void DeviceStatusInlineServer::SetPersonalContentEnabled(const DeviceNav& device, bool enabled)
{
    SetBool(KeyOf(device), kPersonalContent, enabled);
}

bool DeviceStatusInlineServer::IsFindUpdatesEnabled(const DeviceNav& device) const
{
    return GetBool(KeyOf(device), kFindUpdates);
}

void DeviceStatusInlineServer::SetFindUpdatesEnabled(const DeviceNav& device, bool enabled)
{
    SetBool(KeyOf(device), kFindUpdates, enabled);
}

QString DeviceStatusInlineServer::GetIPAddress(const DeviceNav& device) const
{
    return GetText(KeyOf(device), kIPAddress);
}

void DeviceStatusInlineServer::SetIPAddress(const DeviceNav& device, const QString& address)
{
    SetText(KeyOf(device), kIPAddress, address);
}

QString DeviceStatusInlineServer::GetVehicleInfo(const DeviceNav& device) const
{
    return GetText(KeyOf(device), kVehicle);
}

void DeviceStatusInlineServer::SetVehicleInfo(const DeviceNav& device, const QString& vehicle)
{
    SetText(KeyOf(device), kVehicle, vehicle);
}

QString DeviceStatusInlineServer::GetDeviceStatusChanged(const DeviceNav& device) const
{
    return GetText(KeyOf(device), kDeviceStatusChanged);
}

void DeviceStatusInlineServer::SetDeviceStatusChanged(const DeviceNav& device, const QString& changed)
{
    SetText(KeyOf(device), kDeviceStatusChanged, changed);
}

QString DeviceStatusInlineServer::GetProtocolVersion(const DeviceNav& device) const
{
    return GetText(KeyOf(device), kProtocolVersion);
}

void DeviceStatusInlineServer::SetProtocolVersion(const DeviceNav& device, const QString& version)
{
    SetText(KeyOf(device), kProtocolVersion, version);
}

QString DeviceStatusInlineServer::GetStatusId(const QString& key) const
{
    return GetText(key, kStatusId);
}

void DeviceStatusInlineServer::SetStatusId(const DeviceNav& device, const QString& statusId)
{
    SetText(KeyOf(device), kStatusId, statusId);
}

QString DeviceStatusInlineServer::GetRSID(const QString& key) const
{
    return GetText(key, kRSID);
}

void DeviceStatusInlineServer::SetRSID(const QString& key, const QString& rsid)
{
    SetText(key, kRSID, rsid);
}

QString DeviceStatusInlineServer::GetFreeSpaceMemoryCard(const QString& key) const
{
    return GetText(key, kFreeSpaceMemoryCard);
}

void DeviceStatusInlineServer::SetFreeSpaceMemoryCard(const QString& key, const QString& freeSpace)
{
    SetText(key, kFreeSpaceMemoryCard, freeSpace);
}

QString DeviceStatusInlineServer::GetEXT3ImageName(const QString& key) const
{
    return GetText(key, kEXT3ImageName);
}

void DeviceStatusInlineServer::SetEXT3ImageName(const QString& key, const QString& name)
{
    SetText(key, kEXT3ImageName, name);
}

bool DeviceStatusInlineServer::HasEncryptedJobsChanged(const QString& key) const
{
    return GetBool(key, kEncryptedJobsChanged);
}

void DeviceStatusInlineServer::SetEncryptedJobsChanged(const QString& key, bool changed)
{
    SetBool(key, kEncryptedJobsChanged, changed);
}

QStringList DeviceStatusInlineServer::GetSupportedBrands(const QString& key) const
{
    return GetProperty(key, QString(), kSupportedBrands).GetValue().toStringList();
}

void DeviceStatusInlineServer::SetSupportedBrands(const QString& key, const QStringList& brands)
{
    SetProperty(key, QString(), DeviceProperty(kSupportedBrands, QVariant(brands)));
}

int DeviceStatusInlineServer::GetVersionMajor(const QString& version)
{
    return IsShortVersion(version) ? version.at(0).digitValue() : 1;
}

int DeviceStatusInlineServer::GetVersionMinor(const QString& version)
{
    return IsShortVersion(version) ? version.at(2).digitValue() : 0;
}

QString DeviceStatusInlineServer::GetFailedItem(const DeviceNav& device) const
{
    return GetProperty(device, kLastJob, kFailedItem).GetString();
}

qint64 DeviceStatusInlineServer::GetRoomNeeded(const DeviceNav& device) const
{
    return qMax<qint64>(0, GetProperty(device, kLastJob, kRoomNeeded).GetString().toLongLong());
}

void DeviceStatusInlineServer::SetFailedJob(const QString& key, const QString& item, qint64 roomNeeded)
{
    const bool known = !GetProperty(key, QString(), kLastJob).GetName().isEmpty();
    if (!known) {
        // Nothing failed yet, and nothing to say.
        if (item.isEmpty())
            return;
        // A text node: an empty variant would look like the missing one and change nothing.
        SetProperty(key, QString(), DeviceProperty(kLastJob, QString()));
    }
    // Each value on its own: the store compares a node's own value, not its children.
    SetProperty(key, kLastJob, DeviceProperty(kFailedItem, item));
    SetProperty(key, kLastJob,
                DeviceProperty(kRoomNeeded,
                               item.isEmpty() ? QString() : QString::number(qMax<qint64>(0, roomNeeded))));
}
