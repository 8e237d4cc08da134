#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The device record, its three kinds and the search for an in-dash unit's
// file-system image.
class DeviceNavTest : public QObject
{
    Q_OBJECT

private slots:
    void noDeviceIsAnEmptyDisconnectedRecord();
    void copiesCarryEveryField();
    void cloneKeepsTheMostDerivedKind();
    void inDashCopyCarriesItsOwnFields();
    void equalityIgnoresNameStateAndMuidCase();
    void connectedAndInstallingFollowTheState_data();
    void connectedAndInstallingFollowTheState();
    void detectedSameDevice_data();
    void detectedSameDevice();
    void imageSearch_data();
    void imageSearch();
    void imageSearchOnAMissingVolumeFindsNothing();
    void imageOfARecordWithoutVolumeIsEmpty();
};

namespace {

DeviceNav Record(const std::wstring& muid, const std::wstring& usbId, std::uint32_t productId = 0x5A56)
{
    return DeviceNav(muid, usbId, 0x4B44, productId);
}

void WriteFile(const QString& path, bool writable = true)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("image");
    file.close();
    if (!writable)
        QVERIFY(
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

} // namespace

void DeviceNavTest::noDeviceIsAnEmptyDisconnectedRecord()
{
    const DeviceNav& none = DeviceNav::NoDevice();
    QVERIFY(none.MUID().empty());
    QVERIFY(none.USBID().empty());
    QCOMPARE(none.ProductId(), 0u);
    QCOMPARE(none.State(), Disconnected);
    QVERIFY(!none.IsConnected());
    QCOMPARE(&DeviceNav::NoDevice(), &none);
}

void DeviceNavTest::copiesCarryEveryField()
{
    DeviceNav device(L"Ab12", L"USB\\VID_1", 0x4B44, 0x1000);
    device.SetName(L"My unit");
    device.SetState(Uploading);
    device.SetPath(L"/media/unit");
    device.SetLocationIdentifier(L"Port_#0003");

    DeviceNav copy;
    copy = device;
    for (const DeviceNav& other : {copy, DeviceNav(device)}) {
        QCOMPARE(other.MUID(), std::wstring(L"Ab12"));
        QCOMPARE(other.USBID(), std::wstring(L"USB\\VID_1"));
        QCOMPARE(other.VendorId(), 0x4B44u);
        QCOMPARE(other.ProductId(), 0x1000u);
        QCOMPARE(other.Name(), std::wstring(L"My unit"));
        QCOMPARE(other.State(), Uploading);
        QCOMPARE(other.Path(), std::wstring(L"/media/unit"));
        QCOMPARE(other.LocationIdentifier(), std::wstring(L"Port_#0003"));
    }
}

void DeviceNavTest::cloneKeepsTheMostDerivedKind()
{
    const DeviceNav base = Record(L"A1", L"U1");
    const DeviceNavMassStorage storage(base);
    const DeviceNavEthernet ethernet(base);
    const DeviceNavInDashV3 inDash(base);

    const std::unique_ptr<DeviceNav> clones[] = {
        std::unique_ptr<DeviceNav>(base.Clone()), std::unique_ptr<DeviceNav>(storage.Clone()),
        std::unique_ptr<DeviceNav>(ethernet.Clone()), std::unique_ptr<DeviceNav>(inDash.Clone())};
    QCOMPARE(typeid(*clones[0]), typeid(DeviceNav));
    QCOMPARE(typeid(*clones[1]), typeid(DeviceNavMassStorage));
    QCOMPARE(typeid(*clones[2]), typeid(DeviceNavEthernet));
    QCOMPARE(typeid(*clones[3]), typeid(DeviceNavInDashV3));
    for (const auto& clone : clones)
        QVERIFY(*clone == base);
}

void DeviceNavTest::inDashCopyCarriesItsOwnFields()
{
    DeviceNavInDashV3 unit(Record(L"A1", L"U1", 0x1000));
    QVERIFY(!unit.IsIdentified());
    QVERIFY(!unit.IsCorruptImage());
    unit.SetVersion(QStringLiteral("3.2"));
    unit.SetIsIdentified(true);
    unit.SetBackupImagePath(QStringLiteral("/backups/unit.img"));
    unit.SetIsCorruptImage(true);

    const std::unique_ptr<DeviceNav> clone(unit.Clone());
    const auto* copy = dynamic_cast<const DeviceNavInDashV3*>(clone.get());
    QVERIFY(copy);
    QCOMPARE(copy->Version(), QStringLiteral("3.2"));
    QVERIFY(copy->IsIdentified());
    QCOMPARE(copy->BackupImagePath(), QStringLiteral("/backups/unit.img"));
    QVERIFY(copy->IsCorruptImage());
}

void DeviceNavTest::equalityIgnoresNameStateAndMuidCase()
{
    DeviceNav a = Record(L"ab12", L"U1");
    DeviceNav b = Record(L"AB12", L"U1");
    b.SetName(L"other name");
    b.SetState(Installing);
    QVERIFY(a == b);
    QVERIFY(a != Record(L"AB13", L"U1"));
    QVERIFY(a != Record(L"ab12", L"U2"));
    QVERIFY(a != Record(L"ab12", L"U1", 0x1000));
    b.SetPath(L"/media/other");
    QVERIFY(a != b);
}

void DeviceNavTest::connectedAndInstallingFollowTheState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("installing");
    QTest::newRow("Disconnected") << int(Disconnected) << false << false;
    QTest::newRow("Connect") << int(Connect) << false << false;
    QTest::newRow("Connecting") << int(Connecting) << true << false;
    QTest::newRow("Connected") << int(Connected) << true << false;
    QTest::newRow("Uploading") << int(Uploading) << true << false;
    QTest::newRow("InstallingPrepareBackup") << int(InstallingPrepareBackup) << true << true;
    QTest::newRow("Installing") << int(Installing) << true << true;
    QTest::newRow("InstallingRestoreBackup") << int(InstallingRestoreBackup) << true << true;
    QTest::newRow("Unresponsive") << int(Unresponsive) << true << false;
    QTest::newRow("Broken") << int(Broken) << true << false;
}

void DeviceNavTest::connectedAndInstallingFollowTheState()
{
    QFETCH(int, state);
    QFETCH(bool, connected);
    QFETCH(bool, installing);
    DeviceNav device = Record(L"A1", L"U1");
    device.SetState(static_cast<DeviceState>(state));
    QCOMPARE(device.IsConnected(), connected);
    QCOMPARE(device.IsInstalling(), installing);
}

void DeviceNavTest::detectedSameDevice_data()
{
    QTest::addColumn<bool>("inDash");
    QTest::addColumn<QString>("muidA");
    QTest::addColumn<QString>("usbA");
    QTest::addColumn<QString>("pathA");
    QTest::addColumn<QString>("muidB");
    QTest::addColumn<QString>("usbB");
    QTest::addColumn<QString>("pathB");
    QTest::addColumn<bool>("same");
    const QString none;
    QTest::newRow("same MUID, any case") << false << "ab12"
                                         << "U1" << none << "AB12"
                                         << "U2" << none << true;
    QTest::newRow("other MUID") << false << "AB12"
                                << "U1" << none << "AB13"
                                << "U1" << none << false;
    QTest::newRow("MUID not yet known, same USB id") << false << none << "U1" << none << "AB12"
                                                     << "U1" << none << true;
    QTest::newRow("nothing in common") << false << none << "U1" << none << "AB12"
                                       << "U2" << none << false;
    QTest::newRow("base ignores the volume")
        << false << none << none << "E:\\" << none << none << "e:\\" << false;
    QTest::newRow("in-dash: same volume, any case") << true << "AB12" << none << "/media/Unit"
                                                    << "CD34" << none << "/MEDIA/unit" << true;
    QTest::newRow("in-dash: other volume") << true << "AB12" << none << "/media/a"
                                           << "CD34" << none << "/media/b" << false;
    QTest::newRow("in-dash: same MUID, other volume") << true << "AB12" << none << "/media/a"
                                                      << "ab12" << none << "/media/b" << true;
}

void DeviceNavTest::detectedSameDevice()
{
    QFETCH(bool, inDash);
    QFETCH(QString, muidA);
    QFETCH(QString, usbA);
    QFETCH(QString, pathA);
    QFETCH(QString, muidB);
    QFETCH(QString, usbB);
    QFETCH(QString, pathB);
    QFETCH(bool, same);
    const std::uint32_t product = inDash ? 0x1000 : 0x5A56;
    DeviceNav a = Record(muidA.toStdWString(), usbA.toStdWString(), product);
    a.SetPath(pathA.toStdWString());
    DeviceNav b = Record(muidB.toStdWString(), usbB.toStdWString(), product);
    b.SetPath(pathB.toStdWString());
    std::unique_ptr<DeviceNav> current(inDash ? new DeviceNavInDashV3(a) : new DeviceNav(a));
    QCOMPARE(current->DetectedSameDevice(b), same);
}

void DeviceNavTest::imageSearch_data()
{
    QTest::addColumn<QStringList>("files"); // relative to the volume; a "!" prefix: read-only
    QTest::addColumn<QString>("expected");  // relative path, empty for none
    QTest::addColumn<int>("type");
    QTest::newRow("ZVFS image beats loop-back image")
        << QStringList{"ZORVIK.000", "ZORVIK.001", "loopdir/loopback.ex3"} << "ZORVIK.000"
        << int(DeviceNavInDashV3::FileSystemImageZvfs);
    QTest::newRow("spare ZVFS image") << QStringList{"ZORVIK.001", "loopdir/loopback.ex3"} << "ZORVIK.001"
                                      << int(DeviceNavInDashV3::FileSystemImageZvfs);
    QTest::newRow("read-only spare is passed over")
        << QStringList{"!ZORVIK.001", "loopdir/loopback.ex3"} << "loopdir/loopback.ex3"
        << int(DeviceNavInDashV3::FileSystemImageExt3);
    QTest::newRow("read-only spare and no loopdir")
        << QStringList{"!ZORVIK.001"} << QString() << int(DeviceNavInDashV3::FileSystemImageNone);
    QTest::newRow("second loop-back name") << QStringList{"loopdir/ext3_loopback"} << "loopdir/ext3_loopback"
                                           << int(DeviceNavInDashV3::FileSystemImageExt3);
    QTest::newRow("empty loopdir") << QStringList{"loopdir/"} << QString()
                                   << int(DeviceNavInDashV3::FileSystemImageNone);
    QTest::newRow("a folder named like the image is no image")
        << QStringList{"ZORVIK.000/", "loopdir/loopback.ex3"} << "loopdir/loopback.ex3"
        << int(DeviceNavInDashV3::FileSystemImageExt3);
}

void DeviceNavTest::imageSearch()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(int, type);
    QTemporaryDir volume;
    QVERIFY(volume.isValid());
    for (QString file : files) {
        const bool readOnly = file.startsWith(QLatin1Char('!'));
        if (readOnly)
            file.remove(0, 1);
        const QString path = volume.filePath(file);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            WriteFile(path, !readOnly);
    }

    QString image = QStringLiteral("stale");
    auto found = DeviceNavInDashV3::FileSystemImageExt3;
    QCOMPARE(DeviceNavInDashV3::GetImageExt3(volume.path(), image, found), !expected.isEmpty());
    QCOMPARE(int(found), type);
    const QString expectedPath =
        expected.isEmpty() ? QString() : QDir::toNativeSeparators(volume.filePath(expected));
    QCOMPARE(image, expectedPath);

    DeviceNavInDashV3 unit(Record(L"A1", L"", 0x1000));
    unit.SetPath(volume.path().toStdWString());
    QCOMPARE(unit.ImageExt3(), expectedPath);
}

void DeviceNavTest::imageSearchOnAMissingVolumeFindsNothing()
{
    QTemporaryDir parent;
    QString image = QStringLiteral("stale");
    auto type = DeviceNavInDashV3::FileSystemImageZvfs;
    QVERIFY(!DeviceNavInDashV3::GetImageExt3(parent.filePath(QStringLiteral("gone")), image, type));
    QVERIFY(image.isEmpty());
    QCOMPARE(type, DeviceNavInDashV3::FileSystemImageNone);
}

void DeviceNavTest::imageOfARecordWithoutVolumeIsEmpty()
{
    const DeviceNavInDashV3 unit(Record(L"A1", L"U1", 0x1000));
    QVERIFY(unit.ImageExt3().isEmpty());
}

QTEST_GUILESS_MAIN(DeviceNavTest)
#include "DeviceNavTest.moc"
