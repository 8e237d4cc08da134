// The manager against the simulated unit over loopback: greeting, clock,
// trigger, progress to the end of the install, goodbye; a unit that stops
// answering; a relay that drops and comes back; rescue mode.
#include "LanUnitBroker.h"

#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "PerfInfo.h"
#include "RelayAgent.h"
#include "UnitFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The document of the last signal a spy caught; empty when there was none.
QByteArray Last(const QSignalSpy& spy)
{
    return spy.isEmpty() ? QByteArray() : spy.last().first().toByteArray();
}

// The status word of every job of a job status document, in order.
QStringList JobWords(const QByteArray& jobStatus)
{
    QStringList words;
    for (const QByteArray& job : jobStatus.split('<')) {
        if (job.startsWith("job "))
            words << QString::fromLatin1(job.mid(job.indexOf("status=\"") + 8).split('"').first());
    }
    return words;
}

} // namespace

class LanUnitBrokerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void readinessFollowsTheAddressOrAnyIPAddress_data();
    void readinessFollowsTheAddressOrAnyIPAddress();
    void startsOnlyOnceAndOnlyWithAnAddress();

    void plugInFollowsTheUnitFromHelloToGoodbye_data();
    void plugInFollowsTheUnitFromHelloToGoodbye();
    void unitClockIsReadInEveryDateForm_data();
    void unitClockIsReadInEveryDateForm();
    void silentUnitIsGreetedAgainUntilItAnswers();
    void silentUnitIsReportedAfterTenRetries();
    void relayDroppingAndComingBackGreetsTheUnitAgain();
    void relayAndWebServiceGoneMakeTheUnitUnresponsive();
    void rescueModeSendsOnlyTriggersAndAddsTheMuidToRescueUrls();
    void refusedDataConnectsLeaveTheRelayFree();
    void aTriggerReplyWithoutRescueEndsRescueMode();

private:
    bool StartUnit(const QStringList& arguments);
    UnitBroker* Manager() const { return iManager.get(); }
    LanUnitBroker* Lan() const { return static_cast<LanUnitBroker*>(iManager.get()); }
    void MakeManager(bool fromPlugIn);

    std::unique_ptr<SimUnitProcess> iUnit;
    std::unique_ptr<DeviceNav> iDevice;
    std::unique_ptr<UnitBroker> iManager;
    NetworkAccessManager iAccess;
    QTemporaryDir iSettings;
};

void LanUnitBrokerTest::initTestCase()
{
    qRegisterMetaType<DeviceNav>();
    QVERIFY(iSettings.isValid());
    QVERIFY(UnitFixture::AllowLoopbackServices(iSettings.path()));
}

void LanUnitBrokerTest::cleanup()
{
    if (iManager)
        iManager->StopDevice(false);
    iManager.reset();
    iUnit.reset();
    iDevice.reset();
    DeviceStatusInlineServer::GetInstance().Clear();
    LanUnitBroker::SetTimeScaleForTesting(1.0);
    RelayAgent::SetTimeScaleForTesting(1.0);
}

bool LanUnitBrokerTest::StartUnit(const QStringList& arguments)
{
    iUnit = std::make_unique<SimUnitProcess>();
    if (!iUnit->Start(QStringList{QStringLiteral("--muid"), UnitFixture::kMuid} + arguments))
        return false;
    iDevice = UnitFixture::Record();
    UnitFixture::Announce(*iDevice, *iUnit);
    return true;
}

void LanUnitBrokerTest::MakeManager(bool fromPlugIn)
{
    if (fromPlugIn) {
        DeviceNavFactory::GetInstance().SetPluginPathForTesting(DeviceNavFactory::kProductEthernet,
                                                                QStringLiteral(KESTROVA_LAN_PLUGIN));
        iManager.reset(DeviceNavFactory::CreateManager(*iDevice, nullptr));
    } else {
        iManager = std::make_unique<LanUnitBroker>(*iDevice, nullptr);
    }
    if (iManager)
        connect(iManager.get(), &UnitBroker::resendTrigger, iManager.get(),
                [this] { iManager->SendTrigger(true); });
}

void LanUnitBrokerTest::readinessFollowsTheAddressOrAnyIPAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("anyAddress");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("ready");
    QTest::newRow("unit link address") << "169.254.255.7"
                                       << ""
                                       << "U1" << true;
    QTest::newRow("other link-local address") << "169.254.1.1"
                                              << ""
                                              << "U1" << false;
    QTest::newRow("other address, AnyIPAddress") << "169.254.1.1"
                                                 << "true"
                                                 << "U1" << true;
    QTest::newRow("loopback, AnyIPAddress TRUE") << "127.0.0.1"
                                                 << "TRUE"
                                                 << "U1" << true;
    QTest::newRow("loopback, AnyIPAddress no") << "127.0.0.1"
                                               << "no"
                                               << "U1" << false;
    QTest::newRow("no MUID") << "169.254.255.7"
                             << "true"
                             << "" << false;
}

void LanUnitBrokerTest::readinessFollowsTheAddressOrAnyIPAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, anyAddress);
    QFETCH(QString, muid);
    iDevice = UnitFixture::Record(muid);
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    store.SetIPAddress(*iDevice, address);
    if (!anyAddress.isEmpty())
        store.SetProperty(*iDevice, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), anyAddress));
    LanUnitBroker manager(*iDevice, nullptr);
    QTEST(manager.IsDeviceReady(), "ready");
    QCOMPARE(manager.HasDeviceAddress(), !muid.isEmpty());
}

void LanUnitBrokerTest::startsOnlyOnceAndOnlyWithAnAddress()
{
    iDevice = UnitFixture::Record();
    MakeManager(false);
    IniFile preferences;
    QVERIFY(!Manager()->StartDevice(&iAccess, false, nullptr, preferences)); // no address yet
    QVERIFY(!Manager()->StopDevice(false));                                  // nothing to stop
    DeviceStatusInlineServer::GetInstance().SetIPAddress(*iDevice, QStringLiteral("127.0.0.1"));
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, preferences));
    QVERIFY(!Manager()->StartDevice(&iAccess, false, nullptr, preferences));
    QVERIFY(Manager()->StopDevice(false));
    QVERIFY(!Manager()->IsStarted());
}

void LanUnitBrokerTest::plugInFollowsTheUnitFromHelloToGoodbye_data()
{
    QTest::addColumn<int>("api");
    QTest::addColumn<QString>("failJob");
    QTest::addColumn<QStringList>("jobWords"); // what the job status says of each job at the end
    QTest::newRow("API 2") << 2 << "" << QStringList{"success", "success"};
    QTest::newRow("API 2, second job fails") << 2 << "2" << QStringList{"success", "error"};
    QTest::newRow("API 1") << 1 << "" << QStringList{"success", "success"};
}

void LanUnitBrokerTest::plugInFollowsTheUnitFromHelloToGoodbye()
{
    QFETCH(int, api);
    QFETCH(QString, failJob);
    QFETCH(QStringList, jobWords);

    JobOrigin origin;
    origin.AddTwoJobs(UnitFixture::kMuid);
    QStringList arguments{"--api", QString::number(api), "--jobs", origin.BaseUrl() + "/ods", "--install-ms",
                          "300"};
    if (!failJob.isEmpty())
        arguments << "--fail-job" << failJob;
    QVERIFY(StartUnit(arguments));
    MakeManager(true);
    QVERIFY2(Manager(), "the plug-in gave no manager");
    QCOMPARE(Manager()->metaObject()->className(), "LanUnitBroker");
    QVERIFY(Manager()->IsDeviceReady());

    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy trigger(Manager(), &UnitBroker::trigger);
    QSignalSpy status(Manager(), &UnitBroker::status);
    QSignalSpy progress(Manager(), &UnitBroker::progress);
    QSignalSpy goodbye(Manager(), &UnitBroker::goodbye);
    QSignalSpy unresponsive(Manager(), &UnitBroker::unresponsive);

    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(hello.wait(10000));
    QVERIFY(Manager()->IsStarted());
    QVERIFY(iUnit->HasEvent(QStringLiteral("relay connected")));
    QVERIFY(iUnit->HasEvent(QStringLiteral("settings ")));
    QVERIFY2(iUnit->HasEvent(QStringLiteral("hello %1 api=%2").arg(UnitFixture::kMuid).arg(api)),
             qPrintable(iUnit->Output()));
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store.GetProtocolVersion(*iDevice), QStringLiteral("%1.0").arg(api));
    QVERIFY(store.GetVehicleInfo(*iDevice).contains(QLatin1String("<vin>SIMVIN0001</vin>")));
    QVERIFY(!store.IsInRescueMode(*iDevice));

    Manager()->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QVERIFY(iUnit->HasEvent(QStringLiteral("trigger ")));

    // The support core pings until the unit reports the end of the session.
    const QString end = failJob.isEmpty() ? QStringLiteral("success") : QStringLiteral("error");
    QTRY_VERIFY2_WITH_TIMEOUT((Manager()->onDeviceStatusPing(), iUnit->HasEvent(QStringLiteral("finished "))),
                              qPrintable(iUnit->Output()), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT((Manager()->onDeviceStatusPing(),
                               Last(progress).contains(QByteArray("state=\"" + end.toLatin1() + "\""))),
                              Last(progress).constData(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT((Manager()->onDeviceStatusPing(), JobWords(Last(status))), jobWords, 10000);
    QCOMPARE(iUnit->Count(QStringLiteral("verified ")), 2);

    QVERIFY(Manager()->StopDevice(true));
    QVERIFY(goodbye.wait(10000));
    QVERIFY(iUnit->HasEvent(QStringLiteral("goodbye")));
    QVERIFY(!Manager()->IsStarted());
    QVERIFY(unresponsive.isEmpty());
}

void LanUnitBrokerTest::unitClockIsReadInEveryDateForm_data()
{
    QTest::addColumn<QString>("form");
    for (const char* form : {"rfc1123", "rfc850", "asctime", "short", "none"})
        QTest::newRow(form) << QString::fromLatin1(form);
}

void LanUnitBrokerTest::unitClockIsReadInEveryDateForm()
{
    QFETCH(QString, form);
    QVERIFY(StartUnit({"--date-form", form}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    const QDate utcBefore = QDateTime::currentDateTimeUtc().date();
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(hello.wait(10000));
    const QDate utcAfter = QDateTime::currentDateTimeUtc().date();
    // Without a date the unit is taken to live today, by the PC's clock.
    const QDate date = Lan()->DeviceDate();
    if (form == QLatin1String("none"))
        QCOMPARE(date, QDate::currentDate());
    else
        QVERIFY2(date == utcBefore || date == utcAfter, qPrintable(date.toString(Qt::ISODate)));
}

void LanUnitBrokerTest::silentUnitIsGreetedAgainUntilItAnswers()
{
    LanUnitBroker::SetTimeScaleForTesting(0.01);
    QVERIFY(StartUnit({"--silent"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy unresponsive(Manager(), &UnitBroker::unresponsive);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QTRY_VERIFY_WITH_TIMEOUT(Lan()->RetryCount() >= 3, 20000);
    iUnit->Command("answer");
    QVERIFY(hello.wait(20000));
    QCOMPARE(Lan()->RetryCount(), 0);
    QVERIFY(unresponsive.isEmpty());
}

void LanUnitBrokerTest::silentUnitIsReportedAfterTenRetries()
{
    LanUnitBroker::SetTimeScaleForTesting(0.01);
    QVERIFY(StartUnit({"--silent"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy unresponsive(Manager(), &UnitBroker::unresponsive);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(unresponsive.wait(30000));
    QCOMPARE(Lan()->RetryCount(), LanUnitBroker::kMaxRetries);
    QVERIFY(hello.isEmpty());
    QVERIFY(!Manager()->IsStarted());
}

void LanUnitBrokerTest::relayDroppingAndComingBackGreetsTheUnitAgain()
{
    LanUnitBroker::SetTimeScaleForTesting(0.1);
    QVERIFY(StartUnit({}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy goodbye(Manager(), &UnitBroker::goodbye);
    QSignalSpy unresponsive(Manager(), &UnitBroker::unresponsive);
    const IniFile preferences = UnitFixture::Preferences(*iUnit);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, preferences));
    QVERIFY(hello.wait(10000));

    iUnit->Command("drop-relay");
    // The manager stops and says goodbye over HTTP; the unit's answer shows it is still there.
    QVERIFY(goodbye.wait(10000));
    QVERIFY(!Manager()->IsStarted());
    QVERIFY(!Lan()->Relay());
    QVERIFY(iUnit->HasEvent(QStringLiteral("goodbye")));

    // Detection still sees the unit and starts the manager again.
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, preferences));
    QVERIFY(hello.wait(10000));
    QCOMPARE(iUnit->Count(QStringLiteral("relay connected")), 2);
    QVERIFY(!Lan()->IsWaitingForUnresponsiveness());
    QVERIFY(unresponsive.isEmpty());
}

void LanUnitBrokerTest::relayAndWebServiceGoneMakeTheUnitUnresponsive()
{
    LanUnitBroker::SetTimeScaleForTesting(0.01);
    // The relay closes every connection at once and the web service answers nothing.
    QVERIFY(StartUnit({"--no-relay", "--silent"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy unresponsive(Manager(), &UnitBroker::unresponsive);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(unresponsive.wait(20000));
    QVERIFY(hello.isEmpty());
    QVERIFY(!Lan()->Relay());
}

void LanUnitBrokerTest::rescueModeSendsOnlyTriggersAndAddsTheMuidToRescueUrls()
{
    JobOrigin origin;
    origin.Serve("/csl/packages/restore/X100", "rescue package");
    QVERIFY(StartUnit({"--rescue", "--rescue-url", origin.BaseUrl() + "/csl/packages/restore/X100",
                       "--install-ms", "100"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy trigger(Manager(), &UnitBroker::trigger);
    QSignalSpy status(Manager(), &UnitBroker::status);
    QSignalSpy proxyStatus(Manager(), &UnitBroker::proxyStatus);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(hello.wait(10000));
    QVERIFY(DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));

    // Status pings report the relay's downloads instead of asking the unit.
    Manager()->onDeviceStatusPing();
    QCOMPARE(proxyStatus.size(), 1);
    QVERIFY(Last(proxyStatus).contains("<proxystatus"));
    Manager()->RequestStatus();

    Manager()->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(iUnit->HasEvent(QStringLiteral("finished ")), qPrintable(iUnit->Output()),
                              20000);
    QVERIFY(status.isEmpty());
    QCOMPARE(iUnit->Count(QStringLiteral("request GET /mpnd/status")), 0);
    // The relay's rescue filters added the MUID on the way to the package service.
    bool withMuid = false;
    for (const QByteArray& request : origin.Requests())
        withMuid =
            withMuid || request.contains("/csl/packages/restore/X100?muid=" + UnitFixture::kMuid.toLatin1());
    QVERIFY2(withMuid, origin.Requests().join('\n').constData());

    // Leaving rescue mode on stop puts the plain filters back and lets requests through again.
    QVERIFY(Manager()->StopDevice(true));
    QVERIFY(!DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));
}

void LanUnitBrokerTest::refusedDataConnectsLeaveTheRelayFree()
{
    JobOrigin origin;
    origin.Serve("/csl/packages/restore/X100", "rescue package");
    QVERIFY(StartUnit({"--rescue", "--rescue-url", origin.BaseUrl() + "/csl/packages/restore/X100",
                       "--install-ms", "100"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy trigger(Manager(), &UnitBroker::trigger);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(hello.wait(10000));

    // More refused connects than the relay's cap of open connections.
    iUnit->Command("refuse-data 40");
    QTRY_VERIFY(iUnit->HasEvent(QStringLiteral("relay refusing data 40")));
    // Every one of them reached the agent (32 opened and refused, the rest ignored at the cap).
    QTRY_VERIFY2(PerfInfo::GetInstance().toString().contains(";I:8"),
                 qPrintable(PerfInfo::GetInstance().toString()));
    QTRY_COMPARE(Lan()->Relay()->ConnectionCount(), 0);
    QVERIFY(!Manager()->IsBusy());
    QVERIFY(Lan()->Relay()->IsConnected());

    // The unit's next request over the relay is served.
    iUnit->Command("accept-relay");
    QTRY_VERIFY(iUnit->HasEvent(QStringLiteral("relay accepting")));
    Manager()->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(iUnit->HasEvent(QStringLiteral("finished ")), qPrintable(iUnit->Output()),
                              20000);
    QVERIFY(!origin.Requests().isEmpty());
    QTRY_VERIFY(Lan()->Relay()->GetProxyStatus().contains("percentage=\"10000\""));
    QTRY_VERIFY(!Manager()->IsBusy());
}

void LanUnitBrokerTest::aTriggerReplyWithoutRescueEndsRescueMode()
{
    JobOrigin origin;
    origin.Serve("/csl/packages/restore/X100", "rescue package");
    QVERIFY(StartUnit({"--rescue", "--rescue-url", origin.BaseUrl() + "/csl/packages/restore/X100",
                       "--install-ms", "100"}));
    MakeManager(false);
    QSignalSpy hello(Manager(), &UnitBroker::hello);
    QSignalSpy trigger(Manager(), &UnitBroker::trigger);
    QSignalSpy status(Manager(), &UnitBroker::status);
    QVERIFY(Manager()->StartDevice(&iAccess, false, nullptr, UnitFixture::Preferences(*iUnit)));
    QVERIFY(hello.wait(10000));
    QVERIFY(DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));

    // The unit is out of rescue mode and no longer names it.
    iUnit->Command("leave-rescue");
    QTRY_VERIFY(iUnit->HasEvent(QStringLiteral("rescue left")));
    Manager()->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QVERIFY(!DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));
    // Other requests reach the unit again.
    Manager()->RequestStatus();
    QVERIFY(status.wait(10000));
    QCOMPARE(iUnit->Count(QStringLiteral("request GET /mpnd/status")), 1);
}

QTEST_GUILESS_MAIN(LanUnitBrokerTest)
#include "LanUnitBrokerTest.moc"
