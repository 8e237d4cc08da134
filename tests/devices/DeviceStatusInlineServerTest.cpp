#include "DeviceStatusInlineServer.h"

#include "DeviceNav.h"
#include "SingletonHook.h"

#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

// The property tree of one device and the process-wide store of them.
class DeviceStatusInlineServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pathLookup_data();
    void pathLookup();
    void storeReplacesInPlaceOrAppends();
    void storeBelowAMissingPathChangesNothing();
    void copiesAreDeep();
    void assigningFromOwnDescendantKeepsIt();
    void setListTakesOwnership();

    void unchangedValueKeepsTheLastModifiedTime();
    void unknownDeviceReadsEmpty();
    void deviceOperationsUseTheUpperCaseMuid();
    void emptyMuidUsesTheEmptyKey();
    void namedValuesRoundTrip();
    void boolsAreStoredAsText();
    void supportedBrandsAreAList();
    void versionDigits_data();
    void versionDigits();

    void sharedThroughTheHook();

private:
    static DeviceProperty Tree();

    SingletonHook* iHook = nullptr;
};

namespace {

DeviceNav Device(const std::wstring& muid)
{
    return DeviceNav(muid, L"U1", 0, 0x5A56);
}

void WaitForClockToMove()
{
    const QDateTime start = QDateTime::currentDateTime();
    while (QDateTime::currentDateTime() <= start)
        QThread::msleep(1);
}

} // namespace

void DeviceStatusInlineServerTest::initTestCase()
{
    iHook = new SingletonHook;
    HookedSingleton::InstallHook(iHook);
}

void DeviceStatusInlineServerTest::init()
{
    DeviceStatusInlineServer::GetInstance().Clear();
}

void DeviceStatusInlineServerTest::cleanupTestCase()
{
    HookedSingleton::UninstallHook();
    delete iHook; // deletes the store registered in it
}

// a = "A"; a/b/x = "1"; a/b/y = 2 (variant); x = "top"
DeviceProperty DeviceStatusInlineServerTest::Tree()
{
    DeviceProperty root;
    root.SetProperty(QString(), DeviceProperty(QStringLiteral("a"), "A"));
    root.SetProperty(QStringLiteral("a"), DeviceProperty(QStringLiteral("b"), QVariant()));
    root.SetProperty(QStringLiteral("a/b"), DeviceProperty(QStringLiteral("x"), "1"));
    root.SetProperty(QStringLiteral("a/b"), DeviceProperty(QStringLiteral("y"), QVariant(2)));
    root.SetProperty(QString(), DeviceProperty(QStringLiteral("x"), "top"));
    return root;
}

void DeviceStatusInlineServerTest::pathLookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");
    QTest::newRow("top level") << QString() << "x" << true << "top";
    QTest::newRow("nested") << "a/b"
                            << "x" << true << "1";
    QTest::newRow("empty parts are skipped") << "/a//b/"
                                             << "x" << true << "1";
    QTest::newRow("names are case-sensitive") << "A/b"
                                              << "x" << false << QString();
    QTest::newRow("missing part") << "a/c"
                                  << "x" << false << QString();
    QTest::newRow("missing name") << "a/b"
                                  << "z" << false << QString();
    QTest::newRow("a value is not a folder") << "x"
                                             << "x" << false << QString();
}

void DeviceStatusInlineServerTest::pathLookup()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QString, value);
    const DeviceProperty node = Tree().GetProperty(path, name);
    QCOMPARE(node.GetName(), found ? name : QString());
    QCOMPARE(node.GetString(), value);
    QCOMPARE(node.GetType(), found ? DevicePropertyText : DevicePropertyVariant);
    if (!found)
        QVERIFY(!node.GetValue().isValid());
}

void DeviceStatusInlineServerTest::storeReplacesInPlaceOrAppends()
{
    DeviceProperty root = Tree();
    QVERIFY(root.SetProperty(QStringLiteral("a/b"), DeviceProperty(QStringLiteral("x"), QVariant(7))));
    QVERIFY(root.SetProperty(QStringLiteral("a/b"), DeviceProperty(QStringLiteral("z"), "new")));

    const DeviceProperty b = root.GetProperty(QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(b.GetList().size(), 3);
    QCOMPARE(b.GetList().at(0)->GetName(), QStringLiteral("x")); // same position
    QCOMPARE(b.GetList().at(0)->GetType(), DevicePropertyVariant);
    QCOMPARE(b.GetList().at(0)->GetValue(), QVariant(7));
    QCOMPARE(b.GetList().at(2)->GetName(), QStringLiteral("z"));
}

void DeviceStatusInlineServerTest::storeBelowAMissingPathChangesNothing()
{
    DeviceProperty root = Tree();
    QVERIFY(!root.SetProperty(QStringLiteral("a/missing"), DeviceProperty(QStringLiteral("x"), "lost")));
    QCOMPARE(root.GetList().size(), 2);
    QCOMPARE(root.GetProperty(QStringLiteral("a/b"), QStringLiteral("x")).GetString(), QStringLiteral("1"));
}

void DeviceStatusInlineServerTest::copiesAreDeep()
{
    const DeviceProperty original = Tree();
    DeviceProperty copy(original);
    std::unique_ptr<DeviceProperty> clone(original.Clone());
    DeviceProperty assigned;
    assigned = original;
    for (DeviceProperty* changed : {&copy, clone.get(), &assigned})
        changed->SetProperty(QStringLiteral("a/b"), DeviceProperty(QStringLiteral("x"), "changed"));

    QCOMPARE(original.GetProperty(QStringLiteral("a/b"), QStringLiteral("x")).GetString(),
             QStringLiteral("1"));
    QCOMPARE(copy.GetProperty(QStringLiteral("a/b"), QStringLiteral("x")).GetString(),
             QStringLiteral("changed"));
    QCOMPARE(clone->GetProperty(QStringLiteral("a/b"), QStringLiteral("y")).GetValue(), QVariant(2));
}

void DeviceStatusInlineServerTest::assigningFromOwnDescendantKeepsIt()
{
    DeviceProperty root = Tree();
    root = *root.GetList().at(0)->GetList().at(0); // a/b, which root owns
    QCOMPARE(root.GetName(), QStringLiteral("b"));
    QCOMPARE(root.GetProperty(QString(), QStringLiteral("x")).GetString(), QStringLiteral("1"));

    root.SetProperty(QString(), *root.GetList().at(0)); // x over itself
    QCOMPARE(root.GetProperty(QString(), QStringLiteral("x")).GetString(), QStringLiteral("1"));
}

void DeviceStatusInlineServerTest::setListTakesOwnership()
{
    DeviceProperty root = Tree();
    DeviceProperty* kept = root.GetList().at(1);
    // One old child stays; the other is deleted; the new one is adopted.
    root.SetList({kept, new DeviceProperty(QStringLiteral("n"), "new")});
    QCOMPARE(root.GetList().size(), 2);
    QCOMPARE(root.GetProperty(QString(), QStringLiteral("x")).GetString(), QStringLiteral("top"));
    QCOMPARE(root.GetProperty(QString(), QStringLiteral("n")).GetString(), QStringLiteral("new"));
    QVERIFY(root.GetProperty(QString(), QStringLiteral("a")).GetName().isEmpty());
}

void DeviceStatusInlineServerTest::unchangedValueKeepsTheLastModifiedTime()
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const DeviceNav device = Device(L"AB12");
    QVERIFY(store.GetLastModified(device).isNull());

    store.SetRescueMode(device, false);
    const QDateTime first = store.GetLastModified(device);
    QVERIFY(first.isValid());

    WaitForClockToMove();
    store.SetRescueMode(device, false);
    QCOMPARE(store.GetLastModified(device), first);

    store.SetRescueMode(device, true);
    QVERIFY(store.GetLastModified(device) > first);
    QVERIFY(store.IsInRescueMode(device));

    // The same text as another type is a change.
    const QDateTime second = store.GetLastModified(device);
    WaitForClockToMove();
    store.SetProperty(device, QString(),
                      DeviceProperty(QStringLiteral("rescue"), QVariant(QStringLiteral("true"))));
    QVERIFY(store.GetLastModified(device) > second);
}

void DeviceStatusInlineServerTest::unknownDeviceReadsEmpty()
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const DeviceNav device = Device(L"UNKNOWN");
    QVERIFY(store.GetIPAddress(device).isEmpty());
    QVERIFY(!store.IsInRescueMode(device));
    QVERIFY(store.GetSupportedBrands(QStringLiteral("UNKNOWN")).isEmpty());
    QVERIFY(store.GetProperty(device, QString(), QStringLiteral("ipaddress")).GetName().isEmpty());
    QVERIFY(store.GetLastModified(QStringLiteral("UNKNOWN")).isNull());
}

void DeviceStatusInlineServerTest::deviceOperationsUseTheUpperCaseMuid()
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    store.SetIPAddress(Device(L"ab12"), QStringLiteral("169.254.255.1"));
    QCOMPARE(store.GetProperty(QStringLiteral("AB12"), QString(), QStringLiteral("ipaddress")).GetString(),
             QStringLiteral("169.254.255.1"));
    QCOMPARE(store.GetIPAddress(Device(L"AB12")), QStringLiteral("169.254.255.1"));

    // Key operations take the key as it stands.
    store.SetRSID(QStringLiteral("ab12"), QStringLiteral("R1"));
    QVERIFY(store.GetRSID(QStringLiteral("AB12")).isEmpty());
    QCOMPARE(store.GetRSID(QStringLiteral("ab12")), QStringLiteral("R1"));

    // The status id is written for a device and read by key.
    store.SetStatusId(Device(L"ab12"), QStringLiteral("42"));
    QCOMPARE(store.GetStatusId(QStringLiteral("AB12")), QStringLiteral("42"));
}

void DeviceStatusInlineServerTest::emptyMuidUsesTheEmptyKey()
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    store.SetProperty(QString(), QString(), DeviceProperty(QStringLiteral("ipaddress"), "169.254.255.9"));
    QCOMPARE(store.GetIPAddress(DeviceNav::NoDevice()), QStringLiteral("169.254.255.9"));
}

void DeviceStatusInlineServerTest::namedValuesRoundTrip()
{
    using Store = DeviceStatusInlineServer;
    struct Row
    {
        const char* name;
        std::function<void(Store&, const QString&)> set;
        std::function<QString(const Store&)> get;
    };
    const DeviceNav device = Device(L"ab12");
    const QString key = QStringLiteral("AB12");
    const Row rows[] = {
        {"ipaddress", [&](Store& s, const QString& v) { s.SetIPAddress(device, v); },
         [&](const Store& s) { return s.GetIPAddress(device); }},
        {"vehicle", [&](Store& s, const QString& v) { s.SetVehicleInfo(device, v); },
         [&](const Store& s) { return s.GetVehicleInfo(device); }},
        {"devicestatuschanged", [&](Store& s, const QString& v) { s.SetDeviceStatusChanged(device, v); },
         [&](const Store& s) { return s.GetDeviceStatusChanged(device); }},
        {"protocolversion", [&](Store& s, const QString& v) { s.SetProtocolVersion(device, v); },
         [&](const Store& s) { return s.GetProtocolVersion(device); }},
        {"statusid", [&](Store& s, const QString& v) { s.SetStatusId(device, v); },
         [&](const Store& s) { return s.GetStatusId(key); }},
        {"rsid", [&](Store& s, const QString& v) { s.SetRSID(key, v); },
         [&](const Store& s) { return s.GetRSID(key); }},
        {"freespacememorycard", [&](Store& s, const QString& v) { s.SetFreeSpaceMemoryCard(key, v); },
         [&](const Store& s) { return s.GetFreeSpaceMemoryCard(key); }},
        {"ext3imagename", [&](Store& s, const QString& v) { s.SetEXT3ImageName(key, v); },
         [&](const Store& s) { return s.GetEXT3ImageName(key); }},
    };
    Store& store = Store::GetInstance();
    for (const Row& row : rows) {
        const QString value = QStringLiteral("value of %1").arg(QLatin1String(row.name));
        QVERIFY2(row.get(store).isEmpty(), row.name);
        row.set(store, value);
        QCOMPARE(row.get(store), value);
        const DeviceProperty node = store.GetProperty(key, QString(), QLatin1String(row.name));
        QCOMPARE(node.GetType(), DevicePropertyText);
        QCOMPARE(node.GetString(), value);
    }
}

void DeviceStatusInlineServerTest::boolsAreStoredAsText()
{
    using Store = DeviceStatusInlineServer;
    struct Row
    {
        const char* name;
        std::function<void(Store&, bool)> set;
        std::function<bool(const Store&)> get;
    };
    const DeviceNav device = Device(L"CD34");
    const QString key = QStringLiteral("CD34");
    const Row rows[] = {
        {"rescue", [&](Store& s, bool v) { s.SetRescueMode(device, v); },
         [&](const Store& s) { return s.IsInRescueMode(device); }},
        {"pcmi", [&](Store& s, bool v) { s.SetPersonalContentEnabled(device, v); },
         [&](const Store& s) { return s.IsPersonalContentEnabled(device); }},
        {"findupdates", [&](Store& s, bool v) { s.SetFindUpdatesEnabled(device, v); },
         [&](const Store& s) { return s.IsFindUpdatesEnabled(device); }},
        {"encryptedjobschanged", [&](Store& s, bool v) { s.SetEncryptedJobsChanged(key, v); },
         [&](const Store& s) { return s.HasEncryptedJobsChanged(key); }},
    };
    Store& store = Store::GetInstance();
    for (const Row& row : rows) {
        QVERIFY2(!row.get(store), row.name);
        row.set(store, true);
        QVERIFY2(row.get(store), row.name);
        const DeviceProperty node = store.GetProperty(key, QString(), QLatin1String(row.name));
        QCOMPARE(node.GetType(), DevicePropertyText);
        QCOMPARE(node.GetString(), QStringLiteral("true"));
        row.set(store, false);
        QCOMPARE(store.GetProperty(key, QString(), QLatin1String(row.name)).GetString(),
                 QStringLiteral("false"));
    }
}

void DeviceStatusInlineServerTest::supportedBrandsAreAList()
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const QStringList brands{QStringLiteral("Kestrova"), QStringLiteral("Tarnex")};
    store.SetSupportedBrands(QStringLiteral("AB12"), brands);
    QCOMPARE(store.GetSupportedBrands(QStringLiteral("AB12")), brands);
    QCOMPARE(
        store.GetProperty(QStringLiteral("AB12"), QString(), QStringLiteral("supportedbrands")).GetType(),
        DevicePropertyVariant);
}

void DeviceStatusInlineServerTest::versionDigits_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("2.1") << "2.1" << 2 << 1;
    QTest::newRow("3.x") << "3.x" << 3 << -1;
    QTest::newRow("10.1") << "10.1" << 1 << 0;
    QTest::newRow("2") << "2" << 1 << 0;
    QTest::newRow("empty") << QString() << 1 << 0;
    QTest::newRow("dot first") << ".21" << 1 << 0;
}

void DeviceStatusInlineServerTest::versionDigits()
{
    QFETCH(QString, version);
    QFETCH(int, major);
    QFETCH(int, minor);
    QCOMPARE(DeviceStatusInlineServer::GetVersionMajor(version), major);
    QCOMPARE(DeviceStatusInlineServer::GetVersionMinor(version), minor);
}

void DeviceStatusInlineServerTest::sharedThroughTheHook()
{
    DeviceStatusInlineServer* store = &DeviceStatusInlineServer::GetInstance();
    QCOMPARE(iHook->GetInstance(QStringLiteral("SupporterApplication")), store);

    store->SetRSID(QStringLiteral("AB12"), QStringLiteral("R1"));
    store->Delete();
    // A store deleted by hand leaves the hook, so the hook can't delete it twice.
    QCOMPARE(iHook->GetInstance(QStringLiteral("SupporterApplication")), nullptr);

    DeviceStatusInlineServer& fresh = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(iHook->GetInstance(QStringLiteral("SupporterApplication")), &fresh);
    QVERIFY(fresh.GetRSID(QStringLiteral("AB12")).isEmpty());
}

QTEST_GUILESS_MAIN(DeviceStatusInlineServerTest)
#include "DeviceStatusInlineServerTest.moc"
