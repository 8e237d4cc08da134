#include "DeviceNavFactory.h"

#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "IniFile.h"
#include "Logger.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UnitBroker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Device records by product id, and device managers from plug-ins. The
// plug-ins of this test live in the plugins folder beside the test: the
// sample producer stands in for the in-dash unit's plug-in, and a plug-in of
// some other interface sits next to it.
class DeviceNavFactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void createDevice_data();
    void createDevice();
    void vendorIdComesFromTheSettings_data();
    void vendorIdComesFromTheSettings();
    void factoryIsSharedThroughTheHook();
    void missingPluginYieldsNoManager();
    void fileThatIsNoPluginYieldsNoManager();
    void pluginOfAnotherInterfaceYieldsNoManager();
    void pluginIsLoadedOnceAndGivenTheHook();
    void clearDropsTheProducers();

private:
    QString LogText() const;

    QTemporaryDir iFolder;
    SingletonHook* iHook = nullptr;
    DeviceNavFactory* iFactory = nullptr;
};

void DeviceNavFactoryTest::initTestCase()
{
    QVERIFY(iFolder.isValid());
    Logger::SetLoggerFileName(iFolder.filePath(QStringLiteral("Log.txt")));
    Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning | Logger::Trace |
                                   Logger::Exception);
    iHook = new SingletonHook;
    HookedSingleton::InstallHook(iHook);
    iFactory = &DeviceNavFactory::GetInstance(iHook);
}

void DeviceNavFactoryTest::cleanupTestCase()
{
    HookedSingleton::UninstallHook();
    delete iHook; // deletes the factory and, with it, the producers
}

QString DeviceNavFactoryTest::LogText() const
{
    QFile log(Logger::LoggerFileName());
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(log.readAll());
}

void DeviceNavFactoryTest::createDevice_data()
{
    QTest::addColumn<uint>("productId");
    QTest::addColumn<QString>("kind"); // empty: no record
    QTest::newRow("mass storage") << 0x0001u << "DeviceNavMassStorage";
    QTest::newRow("in-dash") << 0x1000u << "DeviceNavInDashV3";
    QTest::newRow("network link") << 0x5A56u << "DeviceNavEthernet";
    QTest::newRow("product 2") << 0x0002u << QString();
    QTest::newRow("product 0") << 0x0000u << QString();
}

void DeviceNavFactoryTest::createDevice()
{
    QFETCH(uint, productId);
    QFETCH(QString, kind);
    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("ab12"), QStringLiteral("USB\\1"), productId));
    if (kind.isEmpty()) {
        QVERIFY(!device);
        return;
    }
    QVERIFY(device);
    const QString actual = dynamic_cast<DeviceNavInDashV3*>(device.get())      ? "DeviceNavInDashV3"
                           : dynamic_cast<DeviceNavMassStorage*>(device.get()) ? "DeviceNavMassStorage"
                           : dynamic_cast<DeviceNavEthernet*>(device.get())    ? "DeviceNavEthernet"
                                                                               : "DeviceNav";
    QCOMPARE(actual, kind);
    QCOMPARE(device->MUID(), std::wstring(L"ab12"));
    QCOMPARE(device->USBID(), std::wstring(L"USB\\1"));
    QCOMPARE(device->ProductId(), productId);
    QCOMPARE(device->VendorId(), DeviceNavFactory::kDefaultVendorId);
    QVERIFY(!device->IsConnected());
}

void DeviceNavFactoryTest::vendorIdComesFromTheSettings_data()
{
    QTest::addColumn<QString>("setting"); // null: no key
    QTest::addColumn<uint>("vendorId");
    QTest::newRow("no key") << QString() << uint(DeviceNavFactory::kDefaultVendorId);
    QTest::newRow("hexadecimal") << "0x1a2B" << 0x1A2Bu;
    QTest::newRow("decimal, leading zero") << "0100" << 100u;
    QTest::newRow("not a number") << "vendor" << uint(DeviceNavFactory::kDefaultVendorId);
}

void DeviceNavFactoryTest::vendorIdComesFromTheSettings()
{
    QFETCH(QString, setting);
    QFETCH(uint, vendorId);
    QTemporaryDir user;
    SystemConfig::SetTestPath(user.path());
    const QString resources = SystemConfig::GetResourcesPath();
    QVERIFY(QDir().mkpath(resources));
    IniFile settings;
    settings.SetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), QStringLiteral("3.0"));
    if (!setting.isNull())
        settings.SetKeyValue(QStringLiteral("Devices"), QStringLiteral("VendorId"), setting);
    QVERIFY(settings.WriteFile(SystemConfig::GetApplicationIniPath()));

    QCOMPARE(DeviceNavFactory::MakerVendorId(), vendorId);
    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("A1"), QString(), 0x5A56));
    QCOMPARE(device->VendorId(), vendorId);
    SystemConfig::SetTestPath(QString());
}

void DeviceNavFactoryTest::factoryIsSharedThroughTheHook()
{
    QCOMPARE(iHook->GetInstance(QStringLiteral("DeviceNavFactory")), iFactory);
    // Later callers need not know the hook.
    QCOMPARE(&DeviceNavFactory::GetInstance(), iFactory);
    QCOMPARE(iFactory->PluginPath(0x5A56), SystemConfig::GetPluginPath(QStringLiteral("LanUnitBroker")));
    QVERIFY(iFactory->PluginPath(0x5A56).endsWith(QStringLiteral("plugins/LanUnitBroker.so")));
    QVERIFY(iFactory->PluginPath(0x0001).endsWith(QStringLiteral("plugins/DiskUnitBroker.so")));
}

void DeviceNavFactoryTest::missingPluginYieldsNoManager()
{
    const QString path = SystemConfig::GetPluginPath(QStringLiteral("DiskUnitBroker"));
    QVERIFY(!QFile::exists(path));
    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("A1"), QString(), 0x0001));
    QVERIFY(!DeviceNavFactory::CreateManager(*device, this));
    QVERIFY(LogText().contains(QStringLiteral("|DeviceNavFactory::GetProducer|Plugin missing: ") + path));
}

void DeviceNavFactoryTest::fileThatIsNoPluginYieldsNoManager()
{
    const QString junk = iFolder.filePath(QStringLiteral("Junk.so"));
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a shared library\n");
    file.close();
    iFactory->SetPluginPathForTesting(0x0001, junk);

    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("A1"), QString(), 0x0001));
    QVERIFY(!DeviceNavFactory::CreateManager(*device, this));
    QVERIFY(LogText().contains(QStringLiteral("|DeviceNavFactory::GetProducer|error: ")));
}

void DeviceNavFactoryTest::pluginOfAnotherInterfaceYieldsNoManager()
{
    const QString foreign = SystemConfig::GetPluginPath(QStringLiteral("ForeignPlugin"));
    QVERIFY2(QFile::exists(foreign), qPrintable(foreign));
    iFactory->SetPluginPathForTesting(0x0001, foreign);

    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("A1"), QString(), 0x0001));
    QVERIFY(!DeviceNavFactory::CreateManager(*device, this));
    QVERIFY(!DeviceNavFactory::CreateManager(*device, this));
}

void DeviceNavFactoryTest::pluginIsLoadedOnceAndGivenTheHook()
{
    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("ab12"), QString(), 0x1000));
    QObject owner;
    UnitBroker* first = DeviceNavFactory::CreateManager(*device, &owner);
    QVERIFY(first);
    QCOMPARE(first->parent(), &owner);
    QCOMPARE(first->MUID(), QStringLiteral("AB12"));
    // Registered, then handed the hook once more.
    QCOMPARE(first->property("installHookCalls").toInt(), 2);
    QCOMPARE(first->property("hook").value<quintptr>(), reinterpret_cast<quintptr>(iHook));
    QVERIFY(iHook->GetInstance(QStringLiteral("SampleProducerProbe")));
    // The plug-in reaches the host's factory through its own GetInstance.
    QCOMPARE(first->property("factory").value<quintptr>(), reinterpret_cast<quintptr>(iFactory));

    UnitBroker* second = DeviceNavFactory::CreateManager(*device, &owner);
    QVERIFY(second);
    QVERIFY(second != first);
    QCOMPARE(second->property("producer").toInt(), first->property("producer").toInt());
    QCOMPARE(second->property("installHookCalls").toInt(), 2);
}

void DeviceNavFactoryTest::clearDropsTheProducers()
{
    std::unique_ptr<DeviceNav> device(
        DeviceNavFactory::CreateDevice(QStringLiteral("ab12"), QString(), 0x1000));
    QObject owner;
    UnitBroker* before = DeviceNavFactory::CreateManager(*device, &owner);
    QVERIFY(before);

    // The producer is deleted; the plug-in stays loaded and makes a new one.
    iFactory->Clear();
    UnitBroker* after = DeviceNavFactory::CreateManager(*device, &owner);
    QVERIFY(after);
    QCOMPARE(after->property("producer").toInt(), before->property("producer").toInt() + 1);
    QCOMPARE(after->property("installHookCalls").toInt(), 2);
}

QTEST_GUILESS_MAIN(DeviceNavFactoryTest)
#include "DeviceNavFactoryTest.moc"
