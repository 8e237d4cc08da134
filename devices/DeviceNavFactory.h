#pragma once

#include "ISupporterInstance.h"
#include "unitbroker_export.h"

#include <QMap>
#include <QString>

class DeviceNav;
class IUnitBrokerProducer;
class QObject;
class SingletonHook;
class UnitBroker;
class UnitKindTable;

// Turns a product id into a device record of the right kind and into a
// manager for the device. Managers come from plug-ins in the plug-ins folder,
// loaded once, on first need, and kept for the life of the process.
class UNITBROKER_EXPORT DeviceNavFactory : public ISupporterInstance
{
public:
    static constexpr quint32 kProductMassStorage = 0x0001;
    static constexpr quint32 kProductInDashV3 = 0x1000;
    static constexpr quint32 kProductEthernet = 0x5A56;

    // The process's one factory; the first call registers it in hook, later
    // calls (from any module) may pass none.
    static DeviceNavFactory& GetInstance(SingletonHook* hook = nullptr);
    void Delete() override;
    // Deletes every registered producer.
    void Clear();

    // A new record of the kind for productId (owned by the caller), or null
    // for a product this program does not know.
    static DeviceNav* CreateDevice(const QString& muid, const QString& usbId, quint32 productId);
    // A new manager for the device, or null when its plug-in is missing or unusable.
    static UnitBroker* CreateManager(const DeviceNav& device, QObject* parent);

    // The USB vendor id put into every record: [Devices] VendorId of the
    // application settings (decimal or 0x-hexadecimal).
    static quint32 MakerVendorId();
    static constexpr quint32 kDefaultVendorId = 0x4B44;

    // Puts the row of every kind the factory knows into table: the built-in
    // row, or the row the kind's installed plug-in carries in its metadata.
    static void RegisterKinds(UnitKindTable& table);

    // Test seam: where the plug-in for productId is looked for.
    void SetPluginPathForTesting(quint32 productId, const QString& path);
    QString PluginPath(quint32 productId) const;

private:
    explicit DeviceNavFactory(SingletonHook* hook);
    ~DeviceNavFactory() override;

    IUnitBrokerProducer* GetProducer(quint32 productId);
    void Register(IUnitBrokerProducer* producer);

    QMap<quint32, QString> iPluginPaths;
    QMap<quint32, IUnitBrokerProducer*> iProducers;
    SingletonHook* iHook;

    static DeviceNavFactory* sInstance;
};
