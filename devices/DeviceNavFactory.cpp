#include "DeviceNavFactory.h"

#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "IUnitBrokerProducer.h"
#include "IniFile.h"
#include "Logger.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UnitBroker.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace {

const QString kInstanceName = QStringLiteral("DeviceNavFactory");
const QString kDevicesSection = QStringLiteral("Devices");
const QString kVendorIdKey = QStringLiteral("VendorId");

constexpr quint32 kLoadFailed = 0x05000001;

} // namespace

DeviceNavFactory* DeviceNavFactory::sInstance = nullptr;

DeviceNavFactory::DeviceNavFactory(SingletonHook* hook) : iHook(hook)
{
    iPluginPaths.insert(kProductMassStorage, SystemConfig::GetPluginPath(QStringLiteral("DiskUnitBroker")));
    iPluginPaths.insert(kProductInDashV3, SystemConfig::GetPluginPath(QStringLiteral("DashUnitBroker")));
    iPluginPaths.insert(kProductEthernet, SystemConfig::GetPluginPath(QStringLiteral("LanUnitBroker")));
}

DeviceNavFactory::~DeviceNavFactory() = default;

DeviceNavFactory& DeviceNavFactory::GetInstance(SingletonHook* hook)
{
    if (sInstance)
        return *sInstance;
    if (hook) {
        if (auto* shared = static_cast<DeviceNavFactory*>(hook->GetInstance(kInstanceName))) {
            sInstance = shared;
            return *sInstance;
        }
    }
    sInstance = new DeviceNavFactory(hook);
    if (hook)
        hook->SetInstance(kInstanceName, sInstance);
    return *sInstance;
}

void DeviceNavFactory::Delete()
{
    Clear();
    // Deleted by hand, the factory must not stay behind in the hook, which
    // would delete it once more at the end.
    if (iHook && iHook->GetInstance(kInstanceName) == this)
        iHook->SetInstance(kInstanceName, nullptr);
    if (sInstance == this)
        sInstance = nullptr;
    delete this;
}

void DeviceNavFactory::Clear()
{
    const auto producers = iProducers;
    iProducers.clear();
    qDeleteAll(producers);
}

quint32 DeviceNavFactory::MakerVendorId()
{
    IniFile settings;
    QString text;
    if (!settings.ReadFile(SystemConfig::GetApplicationIniPath()) ||
        !settings.GetKeyValue(kDevicesSection, kVendorIdKey, text))
        return kDefaultVendorId;
    text = text.trimmed();
    bool ok = false;
    quint32 value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toUInt(&ok, 16);
    else
        value = text.toUInt(&ok, 10);
    return ok ? value : kDefaultVendorId;
}

DeviceNav* DeviceNavFactory::CreateDevice(const QString& muid, const QString& usbId, quint32 productId)
{
    const DeviceNav device(muid.toStdWString(), usbId.toStdWString(), MakerVendorId(), productId);
    switch (productId) {
    case kProductMassStorage:
        return new DeviceNavMassStorage(device);
    case kProductInDashV3:
        return new DeviceNavInDashV3(device);
    case kProductEthernet:
        return new DeviceNavEthernet(device);
    default:
        return nullptr;
    }
}

UnitBroker* DeviceNavFactory::CreateManager(const DeviceNav& device, QObject* parent)
{
    IUnitBrokerProducer* producer = GetInstance().GetProducer(device.ProductId());
    return producer ? producer->CreateManager(device, parent) : nullptr;
}

void DeviceNavFactory::SetPluginPathForTesting(quint32 productId, const QString& path)
{
    iPluginPaths.insert(productId, path);
}

QString DeviceNavFactory::PluginPath(quint32 productId) const
{
    return iPluginPaths.value(productId);
}

IUnitBrokerProducer* DeviceNavFactory::GetProducer(quint32 productId)
{
    static const char* const kTag = "DeviceNavFactory::GetProducer";
    if (IUnitBrokerProducer* producer = iProducers.value(productId, nullptr))
        return producer;

    const QString path = QDir::toNativeSeparators(iPluginPaths.value(productId));
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        Logger::LogWarning(kTag, QStringLiteral("Plugin missing: %1").arg(path));
    } else {
        // Deleting the loader leaves the library loaded: plug-ins stay for the
        // life of the process, their producers until Clear.
        QPluginLoader loader(path);
        if (!loader.load()) {
            Logger::LogError(kLoadFailed, kTag, QStringLiteral("error: %1").arg(loader.errorString()));
        } else if (auto* producer = qobject_cast<IUnitBrokerProducer*>(loader.instance())) {
            Register(producer);
            producer->InstallHook(iHook);
            return producer;
        } else {
            Logger::LogWarning(kTag, QStringLiteral("Plugin has no device manager producer: %1").arg(path));
        }
    }
    return iProducers.value(productId, nullptr);
}

void DeviceNavFactory::Register(IUnitBrokerProducer* producer)
{
    const quint32 productId = producer->ProductId();
    producer->InstallHook(iHook);
    iProducers.insert(productId, producer);
}
