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
#include "UnitKindTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>

namespace {

const QString kInstanceName = QStringLiteral("DeviceNavFactory");
const QString kDevicesSection = QStringLiteral("Devices");
const QString kVendorIdKey = QStringLiteral("VendorId");

constexpr quint32 kLoadFailed = 0x05000001;
// A built-in row is a few hundred bytes; anything larger is not one.
constexpr qint64 kMaximumRowFile = 16 * 1024;

// The kinds the factory knows: product id and the base name of the manager
// plug-in, which is also the name of the kind's row.
const struct
{
    quint32 productId;
    const char* plugin;
} kKinds[] = {
    {DeviceNavFactory::kProductMassStorage, "DiskUnitBroker"},
    {DeviceNavFactory::kProductInDashV3, "DashUnitBroker"},
    {DeviceNavFactory::kProductEthernet, "LanUnitBroker"},
};

// The program's own row of a kind, built in from its JSON file.
bool BuiltInRow(const QString& plugin, UnitKind& kind, QString& error)
{
    QFile file(QStringLiteral(":/kinds/%1.json").arg(plugin));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumRowFile) {
        error = QStringLiteral("no built-in row");
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (!document.isObject()) {
        error = parse.errorString();
        return false;
    }
    return UnitKind::FromJson(document.object(), kind, &error);
}

// The metadata of the installed plug-in at path, read without loading the
// library; empty when there is no plug-in there or it brings no row.
QJsonObject PluginMetaData(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QJsonObject();
    return QPluginLoader(path).metaData().value(QLatin1String("MetaData")).toObject();
}

} // namespace

DeviceNavFactory* DeviceNavFactory::sInstance = nullptr;

DeviceNavFactory::DeviceNavFactory(SingletonHook* hook) : iHook(hook)
{
    for (const auto& known : kKinds)
        iPluginPaths.insert(known.productId, SystemConfig::GetPluginPath(QLatin1String(known.plugin)));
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

void DeviceNavFactory::RegisterKinds(UnitKindTable& table)
{
    static const char* const kTag = "DeviceNavFactory::RegisterKinds";
    for (const auto& known : kKinds) {
        const QString plugin = QLatin1String(known.plugin);
        QString error;
        UnitKind kind;
        if (BuiltInRow(plugin, kind, error) && kind.productId != known.productId)
            error = QStringLiteral("it names product 0x%1").arg(kind.productId, 0, 16);
        if (!error.isEmpty()) {
            // A build fault: the kind stays unknown rather than half known.
            Logger::LogWarning(kTag, QStringLiteral("Built-in row of %1 unusable: %2").arg(plugin, error));
            continue;
        }
        const QString path = SystemConfig::GetPluginPath(plugin);
        const QJsonObject meta = PluginMetaData(path);
        UnitKind own;
        if (meta.isEmpty()) {
            // No plug-in, or one without a row: the built-in row stands.
        } else if (!UnitKind::FromJson(meta, own, &error)) {
            Logger::LogWarning(kTag, QStringLiteral("Row of %1 ignored: %2").arg(path, error));
        } else if (own.productId != known.productId) {
            Logger::LogWarning(kTag, QStringLiteral("Row of %1 ignored: it names product 0x%2")
                                         .arg(path)
                                         .arg(own.productId, 0, 16));
        } else {
            if (own != kind)
                Logger::LogInformation(
                    kTag,
                    QStringLiteral("Row of product 0x%1 from %2").arg(known.productId, 0, 16).arg(path));
            kind = own;
        }
        table.Register(kind);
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
