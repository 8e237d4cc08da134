#include "CoreSettings.h"
#include "DeviceStatusInlineServer.h"
#include "FlashChannelFixture.h"
#include "FlashDocuments.h"
#include "IniFile.h"
#include "Logger.h"
#include "SingletonHook.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// The attributes of the first element of that name in a document.
QXmlStreamAttributes AttributesOf(const QByteArray& document, const QString& element)
{
    QXmlStreamReader reader(document);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == element)
            return reader.attributes();
    }
    return {};
}

// The namespace an element of that name is in.
QString NamespaceOf(const QByteArray& document, const char* element)
{
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String(element))
            return reader.namespaceUri().toString();
    }
    return {};
}

QString Attribute(const QByteArray& document, const char* element, const char* name)
{
    return AttributesOf(document, QLatin1String(element)).value(QLatin1String(name)).toString();
}

} // namespace

// The browser link protocol as the page sees it: each request and its answer,
// the commands it turns into signals, and what the program pushes.
class FlashChannelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrowserLinkTestProcess> iProcess;

private slots:
    void initTestCase() { iProcess = std::make_unique<BrowserLinkTestProcess>(); }
    void cleanupTestCase() { iProcess.reset(); }

    void init()
    {
        CoreSettings::Reset();
        DeviceStatusInlineServer::GetInstance().Clear();
    }

    void answersEachRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("emitted");

        const QStringList none;
        QTest::newRow("PING") << Frame("PING", 7) << QStringList{"PONG:7"} << none;
        QTest::newRow("VERS") << Frame("VERS", 3) << QStringList{"VERS:3"} << none;
        QTest::newRow("HAND") << Frame("HAND", 9) << QStringList{"HAND:65536", "DEST:0"} << none;
        QTest::newRow("unknown type") << Frame("QQQQ", 5) << QStringList{"RUKM:5"} << none;
        QTest::newRow("LIST") << Frame("LIST", 1) << none << QStringList{"trigger"};
        QTest::newRow("REFU") << Frame("REFU", 1) << none << QStringList{"refreshNewItems"};
        QTest::newRow("PAUS") << Frame("PAUS", 1) << none << QStringList{"downloadsPause"};
        QTest::newRow("RESM") << Frame("RESM", 1) << none << QStringList{"downloadsResume"};
        QTest::newRow("ASSO") << Frame("ASSO", 2, "<association-check userid=\"user 7\" muid=\"A1\"/>")
                              << none << QStringList{"deviceAssociate:user 7"};
        QTest::newRow("MUID") << Frame("MUID", 2, "<device muid=\"B2\" category=\"ethernet\"/>") << none
                              << QStringList{"accountSelected:B2"};
        QTest::newRow("JOBS, same device in other case")
            << Frame("JOBS", 11, "<job-status interval=\"2000\" muid=\"a1\"/>") << none
            << QStringList{"statusStart:2000"};
        QTest::newRow("JOBS, other device")
            << Frame("JOBS", 11, "<job-status interval=\"2000\" muid=\"B2\"/>") << none
            << QStringList{"accountSelected:B2", "statusStart:2000"};
        QTest::newRow("JOBP, interval not a number")
            << Frame("JOBP", 12, "<job-progress interval=\"soon\" muid=\"A1\"/>") << none
            << QStringList{"progressStop"};
        QTest::newRow("JOBP, last element wins")
            << Frame("JOBP", 12,
                     "<r><job-progress interval=\"5\" muid=\"B2\"/><job-progress interval=\"750\" "
                     "muid=\"A1\"/></r>")
            << none << QStringList{"progressStart:750"};

        // Malformed documents: no signal and no reply.
        QTest::newRow("JOBS without content") << Frame("JOBS", 1) << none << none;
        QTest::newRow("JOBS not XML") << Frame("JOBS", 1, "interval=2000") << none << none;
        QTest::newRow("JOBS without its element")
            << Frame("JOBS", 1, "<other interval=\"0\"/>") << none << none;
        QTest::newRow("ASSO cut short")
            << Frame("ASSO", 1, "<association-check userid=\"u\"") << none << none;
        QTest::newRow("MUID broken") << Frame("MUID", 1, "<device muid=\"B2\"></other>") << none << none;
        QTest::newRow("TOKN without lifetime")
            << Frame("TOKN", 1, "<login-token muid=\"A1\" level=\"2\"/>") << none << none;
    }

    void answersEachRequest()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, replies);
        QFETCH(QStringList, emitted);

        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        FlashTestClient page(channel.ProtocolPort());
        QTRY_VERIFY(channel.IsBrowserConnected());
        SignalRecorder signals_(&channel);

        page.Send(request + Frame("PING", 99)); // the PING marks the end
        QTRY_VERIFY(page.Frames().size() == replies.size() + 1);
        QCOMPARE(FrameNames(page.Frames()), replies + QStringList{"PONG:99"});
        QCOMPARE(signals_.Emitted(), emitted);
    }

    void answersTheVersion_data()
    {
        QTest::addColumn<QString>("applicationVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::newRow("with build") << "1.2.3.456"
                                    << "1.2.3"
                                    << "456";
        QTest::newRow("no dot") << "1"
                                << ""
                                << "";
        QTest::newRow("not set") << ""
                                 << ""
                                 << "";
    }

    void answersTheVersion()
    {
        QFETCH(QString, applicationVersion);
        QFETCH(QString, version);
        QFETCH(QString, build);

        FlashChannel channel;
        channel.SetApplicationVersion(applicationVersion);
        QVERIFY(StartChannel(channel));
        FlashTestClient page(channel.ProtocolPort());
        page.Send(Frame("VERS", 4));
        QTRY_COMPARE(page.Frames().size(), 1);
        const QByteArray document = *page.Frames().first().GetContent();
        QVERIFY(document.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        QCOMPARE(Attribute(document, "application", "version"), version);
        QCOMPARE(Attribute(document, "application", "build"), build);
    }

    void theHandshakeReportsTheDevice()
    {
        IniFile settings;
        settings.SetKeyValue(QStringLiteral("WebConnector"), QStringLiteral("Namespace"),
                             QStringLiteral("http://test.invalid/ns/web-connector/1.0"));
        CoreSettings::Apply(settings);
        const DeviceNav device = Device(L"A1", Installing);
        DeviceStatusInlineServer::GetInstance().SetVehicleInfo(
            device,
            QStringLiteral("<vehicle brand=\"Tarnex\" model=\"X\"><!-- no --><year>2012</year></vehicle>"));
        DeviceStatusInlineServer::GetInstance().SetDeviceStatusChanged(device, QStringLiteral("20240101"));

        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        channel.onDeviceStateChanged(device);
        FlashTestClient page(channel.ProtocolPort());
        page.Send(Frame("HAND", 1));
        QTRY_COMPARE(FrameNames(page.Frames()), (QStringList{"HAND:65536", "DEST:0"}));
        QVERIFY(!page.Frames().first().GetContent());

        const QByteArray document = *page.Frames().last().GetContent();
        const QXmlStreamAttributes root = AttributesOf(document, QStringLiteral("device"));
        QCOMPARE(NamespaceOf(document, "device"), QStringLiteral("http://test.invalid/ns/web-connector/1.0"));
        QCOMPARE(NamespaceOf(document, "vehicle"),
                 QStringLiteral("http://test.invalid/ns/web-connector/1.0"));
        QCOMPARE(root.value(QLatin1String("status")), QLatin1String("installing"));
        QCOMPARE(root.value(QLatin1String("connected")), QLatin1String("true"));
        QCOMPARE(root.value(QLatin1String("muid")), QLatin1String("A1"));
        QCOMPARE(root.value(QLatin1String("category")), QLatin1String("ethernet"));
        QCOMPARE(root.value(QLatin1String("devicestatuschanged")), QLatin1String("20240101"));
        QCOMPARE(Attribute(document, "vehicle", "brand"), QStringLiteral("Tarnex"));
        QVERIFY(document.contains("<year>2012</year>"));
        QVERIFY(!document.contains("no --"));
    }

    void theDeviceDocumentFollowsTheState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<quint32>("productId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QString>("category");

        QTest::newRow("disconnected") << int(Disconnected) << 1u << "disconnected"
                                      << "false"
                                      << "A1"
                                      << "mass-storage";
        QTest::newRow("connect") << int(Connect) << 0x1000u << "connect"
                                 << "false"
                                 << "A1"
                                 << "mass-storage3";
        QTest::newRow("connecting") << int(Connecting) << 0x5A56u << "connecting"
                                    << "true"
                                    << "A1"
                                    << "ethernet";
        QTest::newRow("waiting for the MUID") << int(WaitOnMUID) << 0x5A56u << "disconnected"
                                              << "false"
                                              << ""
                                              << "ethernet";
        QTest::newRow("connected") << int(Connected) << 7u << "connected"
                                   << "true"
                                   << "A1"
                                   << "";
        QTest::newRow("uploading") << int(Uploading) << 1u << "installing"
                                   << "true"
                                   << "A1"
                                   << "mass-storage";
        QTest::newRow("updating status") << int(UpdateDeviceStatus) << 1u << "installing"
                                         << "true"
                                         << "A1"
                                         << "mass-storage";
        QTest::newRow("preparing backup") << int(InstallingPrepareBackup) << 1u << ""
                                          << ""
                                          << "A1"
                                          << "mass-storage";
        QTest::newRow("restoring backup") << int(InstallingRestoreBackup) << 1u << ""
                                          << ""
                                          << "A1"
                                          << "mass-storage";
        QTest::newRow("rebooting") << int(Rebooting) << 1u << "rebooting"
                                   << "false"
                                   << "A1"
                                   << "mass-storage";
        QTest::newRow("unresponsive") << int(Unresponsive) << 1u << "unresponsive"
                                      << "true"
                                      << "A1"
                                      << "mass-storage";
        QTest::newRow("broken") << int(Broken) << 1u << "broken"
                                << "true"
                                << "A1"
                                << "mass-storage";
    }

    void theDeviceDocumentFollowsTheState()
    {
        QFETCH(int, state);
        QFETCH(quint32, productId);
        QFETCH(QString, status);
        QFETCH(QString, connected);
        QFETCH(QString, muid);
        QFETCH(QString, category);

        const QByteArray document =
            FlashDocuments::Device(Device(L"A1", DeviceState(state), productId), QStringLiteral("urn:x"));
        const QXmlStreamAttributes root = AttributesOf(document, QStringLiteral("device"));
        QCOMPARE(root.value(QLatin1String("status")).toString(), status);
        QCOMPARE(root.value(QLatin1String("connected")).toString(), connected);
        QCOMPARE(root.value(QLatin1String("muid")).toString(), muid);
        QCOMPARE(root.value(QLatin1String("category")).toString(), category);
    }

    // A (JOBS, id 11) and B (JOBP, id 12) subscribe; C does not. Each report
    // goes to the subscribers with their own id, typed by its content.
    void reportsGoToEachSubscriberWithItsId()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        channel.onDeviceStateChanged(Device(L"A1", Connected));
        FlashTestClient a(channel.ProtocolPort());
        FlashTestClient b(channel.ProtocolPort());
        FlashTestClient c(channel.ProtocolPort());
        SignalRecorder signals_(&channel);

        a.Send(Frame("JOBS", 11, "<job-status interval=\"2000\" muid=\"A1\"/>"));
        b.Send(Frame("JOBP", 12, "<job-progress interval=\"500\" muid=\"A1\"/>"));
        QTRY_COMPARE(signals_.Emitted().size(), 3);
        QCOMPARE(signals_.Emitted(),
                 (QStringList{"browserConnected", "progressStart:500", "statusStart:2000"}));

        // A second subscription from A keeps the first id.
        a.Send(Frame("JOBS", 13, "<job-status interval=\"1000\" muid=\"A1\"/>"));
        QTRY_COMPARE(signals_.Emitted().count(QStringLiteral("statusStart:1000")), 1);

        channel.onStatus(kJobStatus);
        channel.onStatus(kJobProgress);
        QTRY_COMPARE(FrameNames(FramesOf(a, "JOBS") + FramesOf(a, "JOBP")),
                     (QStringList{"JOBS:11", "JOBP:11"}));
        QTRY_COMPARE(FrameNames(FramesOf(b, "JOBS") + FramesOf(b, "JOBP")),
                     (QStringList{"JOBS:12", "JOBP:12"}));
        QCOMPARE(*FramesOf(a, "JOBS").first().GetContent(), kJobStatus);
        QCOMPARE(*FramesOf(b, "JOBP").first().GetContent(), kJobProgress);

        // Interval 0 ends a subscription; the stop signal comes with the last.
        signals_.Clear();
        a.Send(Frame("JOBS", 14, "<job-status interval=\"0\" muid=\"A1\"/>"));
        c.Send(Frame("PING", 1));
        QTRY_COMPARE(FrameNames(c.Frames()), QStringList{"PONG:1"});
        QCOMPARE(signals_.Emitted(), QStringList());
        b.Send(Frame("JOBP", 15, "<job-progress interval=\"0\" muid=\"A1\"/>"));
        QTRY_COMPARE(signals_.Emitted(), QStringList{"progressStop"});

        channel.onStatus(kJobStatus);
        c.Send(Frame("PING", 2));
        QTRY_COMPARE(FrameNames(c.Frames()), (QStringList{"PONG:1", "PONG:2"}));
        QCOMPARE(FramesOf(a, "JOBS").size() + FramesOf(b, "JOBS").size(), 2);
        QVERIFY(FramesOf(c, "JOBS").isEmpty() && FramesOf(c, "JOBP").isEmpty());
    }

    void aClosedSubscriberGetsNoMoreReports()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        auto gone = std::make_unique<FlashTestClient>(channel.ProtocolPort());
        FlashTestClient stays(channel.ProtocolPort());
        QSignalSpy started(&channel, &FlashChannel::statusStart);
        gone->Send(Frame("JOBS", 1, "<job-status interval=\"100\"/>"));
        stays.Send(Frame("JOBS", 2, "<job-status interval=\"100\"/>"));
        QTRY_COMPARE(started.size(), 2);
        gone.reset();
        QTest::qWait(20);
        channel.onStatus(kJobStatus);
        QTRY_COMPARE(FrameNames(FramesOf(stays, "JOBS")), QStringList{"JOBS:2"});
    }

    void pushesTheDeviceAndTheAssociationToEveryConnection()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient a(channel.ProtocolPort());
        FlashTestClient b(channel.ProtocolPort());
        QTRY_VERIFY(channel.IsBrowserConnected());
        QTest::qWait(20); // both connections taken
        // One has shown it speaks frames; the other's frames wait until it does.
        a.Send(Frame("PING", 1));
        QTRY_COMPARE(FrameNames(a.Frames()), QStringList{"PONG:1"});
        a.iReceived.clear();

        channel.onDeviceStateChanged(Device(L"A1", Rebooting));
        channel.onDeviceAssociation(true);
        channel.onDeviceAssociation(false);
        QTest::qWait(50); // nothing to observe: b has been sent nothing yet
        QCOMPARE(b.iReceived, QByteArray());
        b.Send(Frame("PING", 2));
        QTRY_VERIFY(b.Frames().size() == 4);
        QCOMPARE(b.Frames().last().GetMessageType(), QStringLiteral("PONG"));
        b.iReceived.chop(20); // the PONG
        for (FlashTestClient* page : {&a, &b}) {
            QTRY_COMPARE(FrameNames(page->Frames()), (QStringList{"DEST:0", "ASSA:0", "ASSA:0"}));
            const QList<FlashMessage> frames = page->Frames();
            QCOMPARE(Attribute(*frames[0].GetContent(), "device", "status"), QStringLiteral("rebooting"));
            QCOMPARE(Attribute(*frames[1].GetContent(), "association", "muid"), QStringLiteral("A1"));
            QCOMPARE(Attribute(*frames[1].GetContent(), "association", "success"), QStringLiteral("true"));
            QCOMPARE(Attribute(*frames[2].GetContent(), "association", "success"), QStringLiteral("false"));
            QCOMPARE(NamespaceOf(*frames[1].GetContent(), "association"),
                     QString::fromLatin1(CoreSettings::kDefaultNamespace));
        }
    }

    // The page asks for a login token, the device answers with one: the
    // token reaches the page, never the log.
    void relaysALoginTokenWithoutLoggingIt()
    {
        FlashChannel channel;
        QVERIFY(StartChannel(channel));
        FlashTestClient page(channel.ProtocolPort());
        QSignalSpy requested(&channel, &FlashChannel::authenticationSubstitutionTokenRequest);
        page.Send(Frame("TOKN", 4,
                        "<login-token muid=\"A1\" level=\"2\" lifetime=\"3600\" token=\"page-secret\"/>"
                        "<login-token muid=\"B2\" level=\"9\" lifetime=\"1\"/>"));
        QTRY_COMPARE(requested.size(), 1);

        const QByteArray forDevice = requested.first().first().toByteArray();
        QCOMPARE(Attribute(forDevice, "logintoken", "deviceid"), QStringLiteral("A1"));
        QCOMPARE(NamespaceOf(forDevice, "logintoken"), QString::fromLatin1(CoreSettings::kDefaultNamespace));
        QVERIFY(forDevice.contains("<level>2</level>"));
        QVERIFY(forDevice.contains("<lifetime>3600</lifetime>"));

        // Without a token or a device id the page gets nothing.
        channel.onAuthenticationSubstitutionTokenResponse(200, "<logintoken deviceid=\"A1\"/>");
        channel.onAuthenticationSubstitutionTokenResponse(200, "<logintoken token=\"lost-secret\"/>");
        channel.onAuthenticationSubstitutionTokenResponse(404, QByteArray());
        channel.onAuthenticationSubstitutionTokenResponse(
            201, "<?xml version=\"1.0\"?><logintoken deviceid=\"A1\" token=\"device-secret\"/>");
        QTRY_COMPARE(FrameNames(page.Frames()), QStringList{"TOKR:0"});
        const QByteArray response = *page.Frames().first().GetContent();
        QCOMPARE(Attribute(response, "login-token", "muid"), QStringLiteral("A1"));
        QCOMPARE(Attribute(response, "login-token", "code"), QStringLiteral("201"));
        QCOMPARE(Attribute(response, "login-token", "token"), QStringLiteral("device-secret"));

        QFile log(Logger::LoggerFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        for (const char* line : {"WA -> SA: ", "SA -> PND: ", "PND -> SA: Status code: 201",
                                 "PND -> SA: Response: ", "SA -> WA: "})
            QVERIFY2(text.contains(line), line);
        for (const char* secret : {"page-secret", "lost-secret", "device-secret"})
            QVERIFY2(!text.contains(secret), secret);
    }
};

QTEST_GUILESS_MAIN(FlashChannelTest)
#include "FlashChannelTest.moc"
