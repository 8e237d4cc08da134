// The manager against a unit whose every answer the test scripts: the
// failure paths and the API-2 progress bookkeeping that a well-behaved unit
// never shows.
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "LanUnitBroker.h"
#include "LocalHttpServer.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RequestQueue.h"
#include "ServerRequest.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kMuid = QStringLiteral("SCRIPTED7");
const QByteArray kNs2 = "http://www.zorvik.com/ns/device/2.0";

QByteArray Hello(const QByteArray& ns)
{
    return "<hello xmlns=\"" + ns + "\" deviceid=\"" + kMuid.toLatin1() + "\"/>";
}

QByteArray Job(int id, const QByteArray& status, int code)
{
    return "<job id=\"" + QByteArray::number(id) + "\" jobstatus=\"" + status + "\" jobstatuscode=\"" +
           QByteArray::number(code) +
           "\" jobstatustext=\"\" starttime=\"1\" endtime=\"2\" progress=\"0\" eta=\"0\"/>";
}

// A finished job with the context a unit gives it.
QByteArray FinishedJob(int id, int code, const QByteArray& url)
{
    return "<job id=\"" + QByteArray::number(id) + "\" jobstatus=\"finished\" jobstatuscode=\"" +
           QByteArray::number(code) +
           "\" jobstatustext=\"\" starttime=\"1\" endtime=\"2\" progress=\"10000\" eta=\"0\"><context><url>" +
           url + "</url></context></job>";
}

QByteArray Update(int session, const QByteArray& jobs, const QByteArray& result = QByteArray())
{
    // A report with a result is of a finished session.
    return "<progressupdate xmlns=\"" + kNs2 + "\" deviceid=\"" + kMuid.toLatin1() +
           "\" devicestatuschanged=\"false\" triggerrequested=\"false\" sessionid=\"" +
           QByteArray::number(session) + "\" progress=\"100\" result=\"" + result +
           "\" eta=\"1\" progressstate=\"" + (result.isEmpty() ? "busy" : "idle") + "\"><jobs>" + jobs +
           "</jobs></progressupdate>";
}

QList<int> JobIds(const QByteArray& jobStatus)
{
    QList<int> ids;
    for (const QByteArray& part : jobStatus.split('<')) {
        if (part.startsWith("job "))
            ids << part.mid(part.indexOf("id=\"") + 4).split('"').first().toInt();
    }
    return ids;
}

} // namespace

class ScriptedUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void helloAnsweredNotFoundStillCounts();
    void failingHelloIsResentThenReported();
    void endlessOrTricklingAnswersAreCutOff_data();
    void endlessOrTricklingAnswersAreCutOff();
    void failingTriggersAreResentUntilTheEleventh();
    void postsAreXmlAndCarryTheApiQuery();
    void associationSucceedsOnlyWithCreated_data();
    void associationSucceedsOnlyWithCreated();
    void loginTokenAnswerIsPassedOnButNeverLogged();
    void aPageThatAsksWithoutEndQueuesABoundedNumber();
    void updatesMergeJobsWithinASessionAndDropThemOnANewOne();
    void aSessionFinishedBeforeTheTriggerIsNotItsOutcome();
    void unreadableProgressReportsNothing();
    void aFailedJobIsKeptForTheStatusDisplay();
    void apiOneRepliesPassUnchangedAndMayEnterRescueMode();

private:
    bool Start();
    bool Greet(const QByteArray& hello);
    const LocalHttpServer::Request* LastRequest(const QByteArray& path) const;

    QTemporaryDir iDir;
    std::unique_ptr<LocalHttpServer> iWeb;
    std::unique_ptr<QTcpServer> iRelay;
    std::unique_ptr<DeviceNav> iDevice;
    std::unique_ptr<LanUnitBroker> iManager;
    NetworkAccessManager iAccess;
};

void ScriptedUnitTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    Logger::SetLoggerFileName(iDir.filePath(QStringLiteral("Log.txt")));
    Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning | Logger::Trace |
                                   Logger::Exception);
}

void ScriptedUnitTest::init()
{
    LanUnitBroker::SetTimeScaleForTesting(0.01);
    iWeb = std::make_unique<LocalHttpServer>();
    iWeb->SetAnswer("/mpnd/settings", 200, QByteArray());
    iRelay = std::make_unique<QTcpServer>();
    QVERIFY(iRelay->listen(QHostAddress::LocalHost, 0));
    iDevice.reset(
        DeviceNavFactory::CreateDevice(kMuid, QStringLiteral("USB1"), DeviceNavFactory::kProductEthernet));
    iDevice->SetState(Connected);
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    store.SetIPAddress(*iDevice, QStringLiteral("127.0.0.1"));
    store.SetProperty(*iDevice, QString(),
                      DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
    store.SetProperty(*iDevice, QString(),
                      DeviceProperty(QStringLiteral("WebServerPort"), QString::number(iWeb->serverPort())));
    iManager = std::make_unique<LanUnitBroker>(*iDevice, nullptr);
    connect(iManager.get(), &UnitBroker::resendTrigger, iManager.get(),
            [this] { iManager->SendTrigger(true); });
}

void ScriptedUnitTest::cleanup()
{
    iManager.reset();
    iRelay.reset();
    iWeb.reset();
    DeviceStatusInlineServer::GetInstance().Clear();
    LanUnitBroker::SetTimeScaleForTesting(1.0);
}

bool ScriptedUnitTest::Greet(const QByteArray& hello)
{
    iWeb->SetAnswer("/sa/hello", 200, hello);
    QSignalSpy greeted(iManager.get(), &UnitBroker::hello);
    return Start() && greeted.wait(10000);
}

bool ScriptedUnitTest::Start()
{
    IniFile preferences;
    preferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"),
                            QString::number(iRelay->serverPort()));
    return iManager->StartDevice(&iAccess, false, nullptr, preferences);
}

const LocalHttpServer::Request* ScriptedUnitTest::LastRequest(const QByteArray& path) const
{
    for (auto it = iWeb->iRequests.crbegin(); it != iWeb->iRequests.crend(); ++it) {
        if (it->path.startsWith(path))
            return &*it;
    }
    return nullptr;
}

void ScriptedUnitTest::helloAnsweredNotFoundStillCounts()
{
    iWeb->SetAnswer("/sa/hello", 404, "not here");
    QSignalSpy greeted(iManager.get(), &UnitBroker::hello);
    QVERIFY(Start());
    QVERIFY(greeted.wait(10000));
    QVERIFY(iManager->IsStarted());
    QCOMPARE(iManager->ApiLevel(), 1);
}

void ScriptedUnitTest::failingHelloIsResentThenReported()
{
    iWeb->SetAnswer("/sa/hello", 500, "broken");
    QSignalSpy greeted(iManager.get(), &UnitBroker::hello);
    QSignalSpy unresponsive(iManager.get(), &UnitBroker::unresponsive);
    QVERIFY(Start());
    QVERIFY(unresponsive.wait(20000));
    int hellos = 0;
    for (const LocalHttpServer::Request& request : iWeb->iRequests)
        hellos += request.path == "/sa/hello" ? 1 : 0;
    QCOMPARE(hellos, LanUnitBroker::kMaxRetries + 1);
    QVERIFY(greeted.isEmpty());
    QVERIFY(!iManager->IsStarted());
}

void ScriptedUnitTest::endlessOrTricklingAnswersAreCutOff_data()
{
    QTest::addColumn<int>("misbehaviour");
    QTest::newRow("a greeting that never ends") << int(LocalHttpServer::kEndless);
    QTest::newRow("a greeting a byte at a time") << int(LocalHttpServer::kTrickle);
}

void ScriptedUnitTest::endlessOrTricklingAnswersAreCutOff()
{
    QFETCH(int, misbehaviour);
    // The whole answer of a unit may take 30 s; here 300 ms, less than the
    // trickled greeting needs.
    ServerRequest::SetTimeScaleForTesting(0.01);
    iWeb->SetAnswer("/sa/hello", misbehaviour, Hello(kNs2));
    QSignalSpy greeted(iManager.get(), &UnitBroker::hello);
    QSignalSpy unresponsive(iManager.get(), &UnitBroker::unresponsive);
    QVERIFY(Start());
    // Each greeting is given up and asked again, up to the usual count.
    const bool reported = unresponsive.wait(20000);
    ServerRequest::SetTimeScaleForTesting(1.0);
    QVERIFY(reported);
    int hellos = 0;
    for (const LocalHttpServer::Request& request : iWeb->iRequests)
        hellos += request.path == "/sa/hello" ? 1 : 0;
    QCOMPARE(hellos, LanUnitBroker::kMaxRetries + 1);
    QVERIFY(greeted.isEmpty());
}

void ScriptedUnitTest::failingTriggersAreResentUntilTheEleventh()
{
    QVERIFY(Greet(Hello(kNs2)));
    // 409: an answer of a working server, which the manager may try again.
    iWeb->SetAnswer("/mpnd/trigger", 409, "busy");
    QSignalSpy resend(iManager.get(), &UnitBroker::resendTrigger);
    QSignalSpy unresponsive(iManager.get(), &UnitBroker::unresponsive);
    QSignalSpy trigger(iManager.get(), &UnitBroker::trigger);
    iManager->SendTrigger(true);
    QVERIFY(unresponsive.wait(20000));
    QCOMPARE(resend.size(), LanUnitBroker::kMaxRetries);
    QVERIFY(trigger.isEmpty());

    // A trigger that gets through clears the count and reads the rescue flag of the answer.
    iWeb->SetAnswer("/mpnd/trigger", 200, "<trigger xmlns=\"" + kNs2 + "\" rescue=\"true\"/>");
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QCOMPARE(iManager->RetryCount(), 0);
    QVERIFY(DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));
}

void ScriptedUnitTest::postsAreXmlAndCarryTheApiQuery()
{
    QVERIFY(Greet(Hello(kNs2)));
    QCOMPARE(iManager->ApiLevel(), 2);
    iWeb->SetAnswer("/mpnd/trigger", 200, "OK");
    QSignalSpy trigger(iManager.get(), &UnitBroker::trigger);
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    const LocalHttpServer::Request* request = LastRequest("/mpnd/trigger");
    QVERIFY(request);
    QCOMPARE(request->method, QByteArray("POST"));
    QCOMPARE(request->path, QByteArray("/mpnd/trigger?api=2.0"));
    QCOMPARE(request->headers.value("content-type"), QByteArray("application/xml"));
    QVERIFY(request->body.contains("deviceid=\"" + kMuid.toLatin1() + "\""));
    QVERIFY(request->body.contains(kNs2));
    QVERIFY(LastRequest("/mpnd/settings"));
    QCOMPARE(LastRequest("/mpnd/settings")->method, QByteArray("HEAD"));
}

void ScriptedUnitTest::associationSucceedsOnlyWithCreated_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("success");
    QTest::newRow("201") << 201 << true;
    QTest::newRow("200") << 200 << false;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("no answer") << int(LocalHttpServer::kNoAnswer) << false;
}

void ScriptedUnitTest::associationSucceedsOnlyWithCreated()
{
    QFETCH(int, code);
    QVERIFY(Greet(Hello(kNs2)));
    iWeb->SetAnswer("/mpnd/assocpreconf", code, QByteArray());
    QSignalSpy association(iManager.get(), &UnitBroker::association);
    iManager->onAssociate(QStringLiteral("ann"));
    QVERIFY(association.wait(10000));
    QTEST(association.first().first().toBool(), "success");
    QVERIFY(LastRequest("/mpnd/assocpreconf")->body.contains("<userid>ann</userid>"));
}

void ScriptedUnitTest::loginTokenAnswerIsPassedOnButNeverLogged()
{
    QVERIFY(Greet(Hello(kNs2)));
    const QByteArray secret = "token-7f3a9c1e";
    iWeb->SetAnswer("/mpnd/logintoken", 200, "<logintoken answer=\"" + secret + "-reply\"/>");
    QSignalSpy response(iManager.get(), &UnitBroker::authenticationSubstitutionTokenResponse);
    iManager->onAuthenticationSubstitutionTokenRequest("<logintoken token=\"" + secret + "\"/>");
    QVERIFY(response.wait(10000));
    QCOMPARE(response.first().at(0).toInt(), 200);
    QCOMPARE(response.first().at(1).toByteArray(), "<logintoken answer=\"" + secret + "-reply\"/>");
    QCOMPARE(LastRequest("/mpnd/logintoken")->body, "<logintoken token=\"" + secret + "\"/>");

    QFile log(Logger::LoggerFileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("/mpnd/logintoken"));
    QVERIFY(!text.contains(secret));
}

// The web page asks for associations (and login tokens) as often as it
// likes; the unit is asked a bounded number of times, and what it is asked
// after them still gets through.
void ScriptedUnitTest::aPageThatAsksWithoutEndQueuesABoundedNumber()
{
    QVERIFY(Greet(Hello(kNs2)));
    iWeb->SetAnswer("/mpnd/assocpreconf", 201, QByteArray());
    iWeb->SetAnswer("/mpnd/trigger", 200, "<trigger xmlns=\"" + kNs2 + "\"/>");
    for (int i = 0; i < 200; ++i)
        iManager->onAssociate(QStringLiteral("ann"));
    QSignalSpy trigger(iManager.get(), &UnitBroker::trigger);
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    int asked = 0;
    for (const LocalHttpServer::Request& request : std::as_const(iWeb->iRequests))
        asked += request.path.startsWith("/mpnd/assocpreconf") ? 1 : 0;
    QCOMPARE(asked, RequestQueue::kMaxPendingOfAKind);
}

void ScriptedUnitTest::updatesMergeJobsWithinASessionAndDropThemOnANewOne()
{
    QVERIFY(Greet(Hello(kNs2)));
    QSignalSpy status(iManager.get(), &UnitBroker::status);
    QSignalSpy progress(iManager.get(), &UnitBroker::progress);

    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(1, Job(1, "started", 0) + Job(2, "pending", 0)));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    QCOMPARE(LastRequest("/mpnd/progressupdate")->path, QByteArray("/mpnd/progressupdate?api=2.0"));
    QCOMPARE(JobIds(status.last().first().toByteArray()), (QList<int>{1, 2}));
    QCOMPARE(progress.size(), 1);

    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(1, Job(2, "finished", 10000)));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    const QByteArray merged = status.last().first().toByteArray();
    QCOMPARE(JobIds(merged), (QList<int>{1, 2}));
    QVERIFY(merged.contains("status=\"success\""));
    QVERIFY(merged.contains("status=\"in-progress\""));

    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(2, Job(3, "pending", 0)));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    QCOMPARE(JobIds(status.last().first().toByteArray()), (QList<int>{3}));
}

void ScriptedUnitTest::aSessionFinishedBeforeTheTriggerIsNotItsOutcome()
{
    QVERIFY(Greet(Hello(kNs2)));
    iWeb->SetAnswer("/mpnd/trigger", 200, "<trigger xmlns=\"" + kNs2 + "\"/>");
    QSignalSpy status(iManager.get(), &UnitBroker::status);
    QSignalSpy progress(iManager.get(), &UnitBroker::progress);
    QSignalSpy trigger(iManager.get(), &UnitBroker::trigger);
    auto poll = [&] {
        const int seen = status.size();
        iManager->onDeviceStatusPing();
        return QTest::qWaitFor([&] { return status.size() > seen; }, 10000);
    };

    // Session 5 ended before this connection. The manager reads what the
    // unit shows before its first trigger, without waiting for the poller.
    const QByteArray finished5 = Update(5, Job(1, "finished", 10000), "success");
    iWeb->SetAnswer("/mpnd/progressupdate", 200, finished5);
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    int update = -1;
    int triggerAt = -1;
    for (int i = 0; i < iWeb->iRequests.size(); ++i) {
        if (iWeb->iRequests[i].path.startsWith("/mpnd/progressupdate") && update < 0)
            update = i;
        if (iWeb->iRequests[i].path.startsWith("/mpnd/trigger"))
            triggerAt = i;
    }
    QVERIFY(update >= 0 && update < triggerAt);

    // While the unit still shows session 5, the trigger has not begun.
    QVERIFY(poll());
    QVERIFY(!status.last().first().toByteArray().contains("success"));
    QVERIFY(progress.last().first().toByteArray().contains("state=\"waiting\""));

    // The session the trigger started counts, to its end.
    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(6, Job(2, "started", 0)));
    QVERIFY(poll());
    QVERIFY(status.last().first().toByteArray().contains("in-progress"));
    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(6, Job(2, "finished", 10000), "success"));
    QVERIFY(poll());
    QVERIFY(status.last().first().toByteArray().contains("status=\"success\""));

    // A trigger that a busy session takes on ends with that session.
    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(7, Job(3, "started", 0)));
    QVERIFY(poll());
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    iWeb->SetAnswer("/mpnd/progressupdate", 200, Update(7, Job(3, "finished", 10000), "success"));
    QVERIFY(poll());
    QVERIFY(status.last().first().toByteArray().contains("status=\"success\""));
}

void ScriptedUnitTest::unreadableProgressReportsNothing()
{
    QVERIFY(Greet(Hello(kNs2)));
    QSignalSpy status(iManager.get(), &UnitBroker::status);
    QSignalSpy progress(iManager.get(), &UnitBroker::progress);
    iWeb->SetAnswer("/mpnd/progress", 200, "<progress/>");
    iManager->RequestProgress();
    QVERIFY(status.wait(10000));
    QCOMPARE(progress.size(), 1);
    QVERIFY(progress.first().first().toByteArray().isEmpty());
    QVERIFY(status.first().first().toByteArray().isEmpty());
}

void ScriptedUnitTest::aFailedJobIsKeptForTheStatusDisplay()
{
    // The code and the item of an API level 2 report, which the unit never
    // sends as a job status of its own.
    QVERIFY(Greet(Hello(kNs2)));
    QSignalSpy status(iManager.get(), &UnitBroker::status);
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    iWeb->SetAnswer("/mpnd/progressupdate", 200,
                    Update(1,
                           FinishedJob(1, 10000, "http://dl.example/voices/en_GB.voice") +
                               FinishedJob(2, 20004, "http://dl.example/maps/europe.pkg?x=1") +
                               FinishedJob(3, 20002, "http://dl.example/maps/asia.pkg"),
                           "error"));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    QCOMPARE(iManager->LastStatusErrorCode(), 20004u);
    QCOMPARE(store.GetFailedItem(*iDevice), QStringLiteral("europe.pkg"));
    QCOMPARE(store.GetRoomNeeded(*iDevice), 0);

    // A name that is markup stays text for whoever shows it; a session that
    // succeeds names nothing.
    iWeb->SetAnswer("/mpnd/progressupdate", 200,
                    Update(2, FinishedJob(1, 20007, "http://dl.example/%3Cb%3Ex%3Cb%3E"), "error"));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    QCOMPARE(store.GetFailedItem(*iDevice), QStringLiteral("<b>x<b>"));
    iWeb->SetAnswer("/mpnd/progressupdate", 200,
                    Update(3, FinishedJob(1, 10000, "http://dl.example/maps/europe.pkg"), "success"));
    iManager->onDeviceStatusPing();
    QVERIFY(status.wait(10000));
    QCOMPARE(iManager->LastStatusErrorCode(), 10000u);
    QVERIFY(store.GetFailedItem(*iDevice).isEmpty());
}

void ScriptedUnitTest::apiOneRepliesPassUnchangedAndMayEnterRescueMode()
{
    QVERIFY(Greet(Hello("http://www.zorvik.com/ns/device/1.0")));
    QCOMPARE(iManager->ApiLevel(), 1);
    QSignalSpy status(iManager.get(), &UnitBroker::status);
    QSignalSpy progress(iManager.get(), &UnitBroker::progress);
    const QByteArray jobStatus =
        "<jobstatus><job id=\"1\" statuscode=\"20001\"/><job id=\"2\" statuscode=\"x\"/></jobstatus>";
    const QByteArray jobProgress = "<jobprogress state=\"processing\" rescue=\"true\"/>";
    iWeb->SetAnswer("/mpnd/status", 200, jobStatus);
    iWeb->SetAnswer("/mpnd/progress", 200, jobProgress);
    iManager->onDeviceStatusPing();
    QTRY_COMPARE(progress.size(), 1);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toByteArray(), jobStatus);
    QCOMPARE(iManager->LastStatusErrorCode(), 20001u);
    QCOMPARE(progress.first().first().toByteArray(), jobProgress);
    QCOMPARE(LastRequest("/mpnd/progress")->path, QByteArray("/mpnd/progress"));

    // The progress said rescue: from now on only triggers reach the unit.
    QVERIFY(DeviceStatusInlineServer::GetInstance().IsInRescueMode(*iDevice));
    const int requests = iWeb->iRequests.size();
    iManager->RequestStatus();
    iManager->RequestProgress();
    iManager->onAssociate(QStringLiteral("ann"));
    iWeb->SetAnswer("/mpnd/trigger", 200, "<trigger/>");
    QSignalSpy trigger(iManager.get(), &UnitBroker::trigger);
    iManager->SendTrigger(true);
    QVERIFY(trigger.wait(10000));
    QCOMPARE(iWeb->iRequests.size(), requests + 1);
    QVERIFY(iWeb->iRequests.last().path.startsWith("/mpnd/trigger"));
}

QTEST_GUILESS_MAIN(ScriptedUnitTest)
#include "ScriptedUnitTest.moc"
