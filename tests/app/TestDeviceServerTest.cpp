#include "TestDeviceServer.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "SingletonHook.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The local endpoint through which a test tool announces devices, spoken to
// over a real loopback connection.
class TestDeviceServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectAnnouncesAnInDashDeviceByDefault();
    void extensionAttributesAnnounceANetworkUnit();
    void disconnectForgetsTheAddress();
    void commandsWithoutADeviceChange_data();
    void commandsWithoutADeviceChange();
    void anElementMayArriveInPieces();
    void badRequestsAreIgnored_data();
    void badRequestsAreIgnored();
    void productIds();
    void storageUnitsTakeTheirVolume_data();
    void storageUnitsTakeTheirVolume();

private:
    // Sends the bytes in the given pieces and returns what came back before the server closed.
    QByteArray Send(const QList<QByteArray>& pieces);

    SingletonHook iHook;
    TestDeviceServer iServer;
    QTemporaryDir iVolumes;
};

void TestDeviceServerTest::initTestCase()
{
    HookedSingleton::InstallHook(&iHook);
    qRegisterMetaType<DeviceNav>("DeviceNav");
    QVERIFY(iServer.Listen(0));
    QCOMPARE(iServer.serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestDeviceServerTest::init()
{
    DeviceStatusInlineServer::GetInstance().Clear();
}

QByteArray TestDeviceServerTest::Send(const QList<QByteArray>& pieces)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, iServer.serverPort());
    if (!socket.waitForConnected(5000))
        return "not connected";
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        // Let the server see each piece on its own.
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    QByteArray answer;
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    while (socket.state() == QAbstractSocket::ConnectedState && closed.isEmpty())
        closed.wait(5000);
    answer += socket.readAll();
    return answer;
}

void TestDeviceServerTest::connectAnnouncesAnInDashDeviceByDefault()
{
    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(
        Send({R"(<device pnd_muid="abc123" pnd_webserver_ipaddress="169.254.255.7" action="connect"/>)"}),
        QByteArray("<ok />"));
    QCOMPARE(added.count(), 1);
    const DeviceNav device = added.at(0).at(0).value<DeviceNav>();
    QCOMPARE(QString::fromStdWString(device.MUID()), QStringLiteral("abc123"));
    QCOMPARE(device.ProductId(), 0x1000u);
    QCOMPARE(device.State(), Connected);
    QCOMPARE(DeviceStatusInlineServer::GetInstance().GetIPAddress(device), QStringLiteral("169.254.255.7"));
    QVERIFY(DeviceStatusInlineServer::GetInstance()
                .GetProperty(device, QString(), "WebServerPort")
                .GetString()
                .isEmpty());
}

void TestDeviceServerTest::extensionAttributesAnnounceANetworkUnit()
{
    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(
        Send({R"(<device pnd_muid="SIMUNIT0001" pnd_webserver_ipaddress="127.0.0.1" action="connect" )"
              R"(pnd_product_id="0x5A56" pnd_usbid="USB\VID_4B44&amp;PID_5A56" pnd_webserver_port="8123" )"
              R"(pnd_any_ipaddress="true"/>)"}),
        QByteArray("<ok />"));
    QCOMPARE(added.count(), 1);
    const DeviceNav device = added.at(0).at(0).value<DeviceNav>();
    QCOMPARE(device.ProductId(), 0x5A56u);
    QCOMPARE(QString::fromStdWString(device.USBID()), QStringLiteral("USB\\VID_4B44&PID_5A56"));
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store.GetIPAddress(device), QStringLiteral("127.0.0.1"));
    QCOMPARE(store.GetProperty(device, QString(), "WebServerPort").GetString(), QStringLiteral("8123"));
    QCOMPARE(store.GetProperty(device, QString(), "AnyIPAddress").GetString(), QStringLiteral("true"));
}

void TestDeviceServerTest::disconnectForgetsTheAddress()
{
    Send({R"(<device pnd_muid="AB" pnd_webserver_ipaddress="127.0.0.1" action="connect"/>)"});
    QSignalSpy removed(&iServer, &TestDeviceServer::deviceRemoved);
    QCOMPARE(Send({R"(<device pnd_muid="AB" action="disconnect"/>)"}), QByteArray("<ok />"));
    QCOMPARE(removed.count(), 1);
    QVERIFY(DeviceStatusInlineServer::GetInstance()
                .GetIPAddress(removed.at(0).at(0).value<DeviceNav>())
                .isEmpty());
}

void TestDeviceServerTest::commandsWithoutADeviceChange_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("trigger") << "trigger";
    QTest::newRow("job status start") << "jobStatusStart";
    QTest::newRow("job status stop") << "jobStatusStop";
}

void TestDeviceServerTest::commandsWithoutADeviceChange()
{
    QFETCH(QString, action);
    QSignalSpy trigger(&iServer, &TestDeviceServer::trigger);
    QSignalSpy start(&iServer, &TestDeviceServer::jobStatusStart);
    QSignalSpy stop(&iServer, &TestDeviceServer::jobStatusStop);
    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(Send({QStringLiteral("<device pnd_muid=\"AB\" action=\"%1\">").arg(action).toUtf8()}),
             QByteArray("<ok />"));
    QCOMPARE(trigger.count(), action == "trigger" ? 1 : 0);
    QCOMPARE(start.count(), action == "jobStatusStart" ? 1 : 0);
    QCOMPARE(stop.count(), action == "jobStatusStop" ? 1 : 0);
    QCOMPARE(added.count(), 0);
}

void TestDeviceServerTest::anElementMayArriveInPieces()
{
    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(Send({"<device pnd_muid=\"PIECE\" ", "action=\"con", "nect\"/>"}), QByteArray("<ok />"));
    QCOMPARE(added.count(), 1);
}

void TestDeviceServerTest::badRequestsAreIgnored_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("not XML") << QByteArray("hello there >");
    QTest::newRow("another element") << QByteArray(R"(<unit pnd_muid="AB" action="connect"/>)");
    QTest::newRow("broken attribute") << QByteArray(R"(<device pnd_muid=AB action="connect"/>)");
    QTest::newRow("unknown product") << QByteArray(
        R"(<device pnd_muid="AB" action="connect" pnd_product_id="0x77"/>)");
    QTest::newRow("product not a number")
        << QByteArray(R"(<device pnd_muid="AB" action="connect" pnd_product_id="lan"/>)");
    QTest::newRow("any address not a boolean")
        << QByteArray(R"(<device pnd_muid="AB" action="connect" pnd_any_ipaddress="yes"/>)");
    QTest::newRow("port out of range")
        << QByteArray(R"(<device pnd_muid="AB" action="connect" pnd_webserver_port="70000"/>)");
}

void TestDeviceServerTest::badRequestsAreIgnored()
{
    QFETCH(QByteArray, request);
    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QCOMPARE(Send({request}), QByteArray());
    QCOMPARE(added.count(), 0);
}

void TestDeviceServerTest::productIds()
{
    quint32 id = 0;
    QVERIFY(TestDeviceServer::ParseProductId("", id));
    QCOMPARE(id, 0x1000u);
    QVERIFY(TestDeviceServer::ParseProductId("23126", id));
    QCOMPARE(id, 0x5A56u);
    QVERIFY(TestDeviceServer::ParseProductId("0X5a56", id));
    QCOMPARE(id, 0x5A56u);
    QVERIFY(!TestDeviceServer::ParseProductId("0x", id));
    QVERIFY(!TestDeviceServer::ParseProductId("-1", id));
}

void TestDeviceServerTest::storageUnitsTakeTheirVolume_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("action");
    // "$VOLUME" stands for an existing folder, "$FILE" for a file beside it.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("taken");
    QTest::newRow("USB drive") << "1"
                               << "connect"
                               << "$VOLUME" << true;
    QTest::newRow("in-dash unit, hex") << "0x1000"
                                       << "connect"
                                       << "$VOLUME" << true;
    QTest::newRow("in-dash unit, decimal") << "4096"
                                           << "connect"
                                           << "$VOLUME/sub/.." << true;
    QTest::newRow("no path") << "1"
                             << "connect"
                             << "" << true;
    QTest::newRow("folder missing") << "1"
                                    << "connect"
                                    << "$VOLUME/gone" << false;
    QTest::newRow("a file") << "1"
                            << "connect"
                            << "$FILE" << false;
    QTest::newRow("relative path") << "1"
                                   << "connect"
                                   << "volume" << false;
    QTest::newRow("network unit") << "0x5A56"
                                  << "connect"
                                  << "$VOLUME" << false;
    // Pulled out: the volume has gone before the record says so.
    QTest::newRow("gone on disconnect") << "1"
                                        << "disconnect"
                                        << "$VOLUME/gone" << true;
    QTest::newRow("relative on disconnect") << "1"
                                            << "disconnect"
                                            << "volume" << false;
}

void TestDeviceServerTest::storageUnitsTakeTheirVolume()
{
    QFETCH(QString, product);
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(bool, taken);
    QVERIFY(iVolumes.isValid());
    QVERIFY(QDir(iVolumes.path()).mkpath(QStringLiteral("volume/sub")));
    QFile file(iVolumes.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString volume = iVolumes.filePath(QStringLiteral("volume"));
    path.replace(QLatin1String("$VOLUME"), volume).replace(QLatin1String("$FILE"), file.fileName());

    QSignalSpy added(&iServer, &TestDeviceServer::deviceAdded);
    QSignalSpy removed(&iServer, &TestDeviceServer::deviceRemoved);
    const QString request =
        QStringLiteral(R"(<device action="%1" pnd_product_id="%2"%3/>)")
            .arg(action, product, path.isEmpty() ? QString() : QStringLiteral(R"( pnd_path="%1")").arg(path));
    QCOMPARE(Send({request.toUtf8()}), taken ? QByteArray("<ok />") : QByteArray());
    QSignalSpy& spy = action == QLatin1String("connect") ? added : removed;
    QCOMPARE(spy.count(), taken ? 1 : 0);
    if (taken) {
        const QString expected = path.isEmpty() ? QString() : QDir::cleanPath(path);
        QCOMPARE(QString::fromStdWString(spy.at(0).at(0).value<DeviceNav>().Path()), expected);
    }
}

QTEST_GUILESS_MAIN(TestDeviceServerTest)
#include "TestDeviceServerTest.moc"
