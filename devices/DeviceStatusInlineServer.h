#pragma once

#include "DeviceProperty.h"
#include "ISupporterInstance.h"
#include "unitbroker_export.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

class DeviceNav;

// What this run has learned about each device, keyed by MUID: a tree of
// named values per device and the time of its last change. One store per
// process, shared with the plug-ins through the singleton hook; nothing is
// written to disk.
//
// Operations taking a DeviceNav use its MUID in upper case as the key; those
// taking a key use it as given.
class UNITBROKER_EXPORT DeviceStatusInlineServer : public ISupporterInstance
{
public:
    static DeviceStatusInlineServer& GetInstance();
    void Delete() override;
    // Forgets every device.
    void Clear();

    DeviceProperty GetProperty(const QString& key, const QString& path, const QString& name) const;
    DeviceProperty GetProperty(const DeviceNav& device, const QString& path, const QString& name) const;
    // Stores property below path; a value equal to the stored one (type and
    // value) changes nothing, not even the last-modified time.
    void SetProperty(const QString& key, const QString& path, const DeviceProperty& property);
    void SetProperty(const DeviceNav& device, const QString& path, const DeviceProperty& property);
    // Null for a device that is not known or never changed.
    QDateTime GetLastModified(const QString& key) const;
    QDateTime GetLastModified(const DeviceNav& device) const;

    bool IsInRescueMode(const DeviceNav& device) const;
    void SetRescueMode(const DeviceNav& device, bool rescue);
    bool IsPersonalContentEnabled(const DeviceNav& device) const;
    void SetPersonalContentEnabled(const DeviceNav& device, bool enabled);
    bool IsFindUpdatesEnabled(const DeviceNav& device) const;
    void SetFindUpdatesEnabled(const DeviceNav& device, bool enabled);
    QString GetIPAddress(const DeviceNav& device) const;
    void SetIPAddress(const DeviceNav& device, const QString& address);
    QString GetVehicleInfo(const DeviceNav& device) const;
    void SetVehicleInfo(const DeviceNav& device, const QString& vehicle);
    QString GetDeviceStatusChanged(const DeviceNav& device) const;
    void SetDeviceStatusChanged(const DeviceNav& device, const QString& changed);
    QString GetProtocolVersion(const DeviceNav& device) const;
    void SetProtocolVersion(const DeviceNav& device, const QString& version);
    QString GetStatusId(const QString& key) const;
    void SetStatusId(const DeviceNav& device, const QString& statusId);
    QString GetRSID(const QString& key) const;
    void SetRSID(const QString& key, const QString& rsid);
    QString GetFreeSpaceMemoryCard(const QString& key) const;
    void SetFreeSpaceMemoryCard(const QString& key, const QString& freeSpace);
    QString GetEXT3ImageName(const QString& key) const;
    void SetEXT3ImageName(const QString& key, const QString& name);
    bool HasEncryptedJobsChanged(const QString& key) const;
    void SetEncryptedJobsChanged(const QString& key, bool changed);
    QStringList GetSupportedBrands(const QString& key) const;
    void SetSupportedBrands(const QString& key, const QStringList& brands);
    // The job the unit's last report names as failed, below "LastJob": the
    // item ("Item") and, where it failed for want of room, the bytes still
    // needed ("RoomNeeded", 0 when not told). An empty item: none failed.
    QString GetFailedItem(const DeviceNav& device) const;
    qint64 GetRoomNeeded(const DeviceNav& device) const;
    void SetFailedJob(const QString& key, const QString& item, qint64 roomNeeded);

    // The major and minor digit of a version such as "2.1"; 1 and 0 for any
    // text that is not one digit, a dot and one more character.
    static int GetVersionMajor(const QString& version);
    static int GetVersionMinor(const QString& version);

    static QString KeyOf(const DeviceNav& device);

private:
    struct Entry
    {
        DeviceProperty iRoot;
        QDateTime iLastModified;
    };

    DeviceStatusInlineServer() = default;
    ~DeviceStatusInlineServer() override = default;

    QString GetText(const QString& key, const QString& name) const;
    void SetText(const QString& key, const QString& name, const QString& text);
    bool GetBool(const QString& key, const QString& name) const;
    void SetBool(const QString& key, const QString& name, bool value);

    QMap<QString, Entry> iDevices;

    static DeviceStatusInlineServer* sInstance;
};
