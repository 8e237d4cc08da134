// The unit in a network namespace of its own, reached over a veth pair at a
// 169.254.255.x address on port 80, as on a real USB network link: the
// readiness rule and the default port, with no "AnyIPAddress" and no
// "WebServerPort". Needs root and network namespaces; skipped otherwise.
#include "DeviceStatusInlineServer.h"
#include "LanUnitBroker.h"
#include "NetworkAccessManager.h"
#include "UnitFixture.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

constexpr int kRelayPort = 5000;

} // namespace

class LanNamespaceTest : public QObject
{
    Q_OBJECT

public:
    ~LanNamespaceTest() override { RemoveLink(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void unitOnItsOwnLinkIsReadyAndFollowedOnPort80PastASystemProxy();

private:
    bool Ip(const QStringList& arguments, QString* error = nullptr) const;
    void RemoveLink();

    QString iIp;
    QTemporaryDir iSettings;
    QString iNamespace;
    QString iHostEnd;
    QString iUnitEnd;
    QString iHostAddress;
    QString iUnitAddress;
    bool iCreated = false;
};

bool LanNamespaceTest::Ip(const QStringList& arguments, QString* error) const
{
    QProcess ip;
    ip.start(iIp, arguments);
    const bool ok =
        ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
    return ok;
}

void LanNamespaceTest::RemoveLink()
{
    if (!iCreated)
        return;
    iCreated = false;
    // Deleting the namespace takes the unit's end of the pair, and with it the host's end.
    Ip({"netns", "del", iNamespace});
    Ip({"link", "del", iHostEnd});
}

void LanNamespaceTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("The network-namespace test runs as root only (it creates a namespace and a veth pair)");
    iIp = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (iIp.isEmpty())
        iIp = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin"});
    if (iIp.isEmpty())
        QSKIP("The network-namespace test needs the ip tool (package iproute2)");

    // One /30 of 169.254.255.0/24 per run, so that runs in parallel do not meet.
    const qint64 pid = QCoreApplication::applicationPid();
    const int block = static_cast<int>(pid % 63) * 4;
    iNamespace = QStringLiteral("kestrova-lan-%1").arg(pid);
    iHostEnd = QStringLiteral("kvl%1h").arg(pid % 1000000);
    iUnitEnd = QStringLiteral("kvl%1u").arg(pid % 1000000);
    iHostAddress = QStringLiteral("169.254.255.%1").arg(block + 1);
    iUnitAddress = QStringLiteral("169.254.255.%1").arg(block + 2);

    QVERIFY(iSettings.isValid());
    QVERIFY(UnitFixture::AllowLoopbackServices(iSettings.path()));
    QString error;
    if (!Ip({"netns", "add", iNamespace}, &error))
        QSKIP(qPrintable(QStringLiteral("Network namespaces are not allowed here: %1").arg(error)));
    iCreated = true;
    const QList<QStringList> steps{
        {"link", "add", iHostEnd, "type", "veth", "peer", "name", iUnitEnd},
        {"link", "set", iUnitEnd, "netns", iNamespace},
        {"addr", "add", iHostAddress + "/30", "dev", iHostEnd},
        {"link", "set", iHostEnd, "up"},
        {"netns", "exec", iNamespace, iIp, "addr", "add", iUnitAddress + "/30", "dev", iUnitEnd},
        {"netns", "exec", iNamespace, iIp, "link", "set", iUnitEnd, "up"},
        {"netns", "exec", iNamespace, iIp, "link", "set", "lo", "up"},
    };
    for (const QStringList& step : steps) {
        if (!Ip(step, &error)) {
            RemoveLink();
            QSKIP(qPrintable(QStringLiteral("The veth link could not be set up (%1): %2")
                                 .arg(step.join(QLatin1Char(' ')), error)));
        }
    }
}

void LanNamespaceTest::cleanupTestCase()
{
    RemoveLink();
    DeviceStatusInlineServer::GetInstance().Clear();
}

void LanNamespaceTest::unitOnItsOwnLinkIsReadyAndFollowedOnPort80PastASystemProxy()
{
    // The unit asks for its jobs through the relay; the PC fetches them from here.
    JobOrigin origin;
    origin.AddTwoJobs(UnitFixture::kMuid);
    SimUnitProcess unit;
    QVERIFY2(
        unit.Start({"--bind", iUnitAddress, "--web-port", "80", "--relay-port", QString::number(kRelayPort),
                    "--muid", UnitFixture::kMuid, "--install-ms", "100", "--jobs", origin.BaseUrl() + "/ods"},
                   {iIp, "netns", "exec", iNamespace}),
        qPrintable(unit.Output()));
    QCOMPARE(unit.WebPort(), quint16(80));

    // A proxy for the whole process that nothing answers at: the unit on its
    // own link is reached all the same, relay and web service alike.
    QTcpServer deadProxy;
    QVERIFY(deadProxy.listen(QHostAddress::LocalHost, 0));
    deadProxy.pauseAccepting();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), deadProxy.serverPort()));
    const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });

    const std::unique_ptr<DeviceNav> device = UnitFixture::Record();
    DeviceStatusInlineServer::GetInstance().SetIPAddress(*device, iUnitAddress);
    LanUnitBroker manager(*device, nullptr);
    QVERIFY(manager.IsDeviceReady());

    QSignalSpy hello(&manager, &UnitBroker::hello);
    QSignalSpy trigger(&manager, &UnitBroker::trigger);
    QSignalSpy goodbye(&manager, &UnitBroker::goodbye);
    NetworkAccessManager access;
    IniFile preferences;
    preferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"),
                            QString::number(kRelayPort));
    QVERIFY(manager.StartDevice(&access, false, nullptr, preferences));
    QVERIFY2(hello.wait(10000), qPrintable(unit.Output()));
    QVERIFY(unit.HasEvent(QStringLiteral("relay connected")));
    QVERIFY(unit.HasEvent(QStringLiteral("hello %1").arg(UnitFixture::kMuid)));

    manager.SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QTRY_VERIFY2_WITH_TIMEOUT((manager.onDeviceStatusPing(), unit.HasEvent(QStringLiteral("finished "))),
                              qPrintable(unit.Output()), 20000);
    QCOMPARE(unit.Count(QStringLiteral("verified ")), 2);
    QVERIFY(manager.StopDevice(true));
    QVERIFY(goodbye.wait(10000));
    QVERIFY(unit.HasEvent(QStringLiteral("goodbye")));
}

QTEST_GUILESS_MAIN(LanNamespaceTest)
#include "LanNamespaceTest.moc"
