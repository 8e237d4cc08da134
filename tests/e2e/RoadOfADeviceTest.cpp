#include "BrowserPage.h"
#include "RoadProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

const QString kMuid = QStringLiteral("ROADUNIT0001");

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The road of a unit on a USB network link, as a person lives it: the real
// program with a profile of its own, the maker's services and the unit
// simulated on this computer, and the maker's page on the browser link. The
// unit arrives, the maker's jobs are cached, the unit fetches them through
// the relay and the local proxy, verifies and installs them.
class RoadOfADeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        iDir = std::make_unique<QTemporaryDir>();
        iFiles = {{QStringLiteral("maps/europe.pkg"), RandomBytes(3 * 1024 * 1024)},
                  {QStringLiteral("voices/en_GB.voice"), RandomBytes(700 * 1024)}};
        QVERIFY(StartServices());
        // An install long enough to pull the unit out in the middle of it.
        const bool unplugged =
            QByteArray(QTest::currentTestFunction()) == "anUnpluggedUnitInstallsOnceItIsBack";
        QVERIFY(StartUnit(unplugged ? 8000 : 1500));
        QVERIFY(StartProgram());
    }

    void cleanup()
    {
        iPage.reset();
        iProgram.reset();
        iUnit.reset();
        iServices.reset();
        iDir.reset();
    }

    void aUnitGetsItsContent()
    {
        iPage = std::make_unique<BrowserPage>(iLinkPort);
        QVERIFY(iPage->Connected());
        iPage->Send("HAND", 1);
        iPage->Send("JOBS", 11, "<job-status interval=\"500\" muid=\"" + kMuid.toLatin1() + "\"/>");
        iPage->Send("JOBP", 12, "<job-progress interval=\"500\" muid=\"" + kMuid.toLatin1() + "\"/>");
        QTRY_VERIFY(!iPage->Frames("HAND").isEmpty());

        QVERIFY(Announce(QStringLiteral("connect")));
        QVERIFY2(!iUnit->WaitFor(QStringLiteral("hello.*")).isEmpty(), qPrintable(iUnit->Output()));
        QVERIFY(!iUnit->WaitFor(QStringLiteral("relay connected")).isEmpty());
        // The page learns the device.
        QTRY_VERIFY_WITH_TIMEOUT(DeviceDocumentNames(kMuid), 20000);

        QVERIFY2(
            !iProgram->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000).isEmpty(),
            qPrintable(iProgram->Output() + iUnit->Output()));

        // Every file reached the unit whole: its MD5 is the maker's, and the
        // maker was asked for each file once.
        for (auto it = iFiles.cbegin(); it != iFiles.cend(); ++it) {
            const QString md5 =
                QString::fromLatin1(QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex());
            QVERIFY2(iUnit->Count(QStringLiteral("verified \\S+/%1 %2")
                                      .arg(QRegularExpression::escape(it.key()), md5)) == 1,
                     qPrintable(iUnit->Output()));
            QCOMPARE(iServices->Count(QStringLiteral("GET /%1").arg(QRegularExpression::escape(it.key()))),
                     1);
        }
        QVERIFY(!iUnit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());

        // The page got job status and progress, each with the id of its
        // (first) subscription.
        QTRY_VERIFY(!iPage->Frames("JOBS").isEmpty());
        QTRY_VERIFY(!iPage->Frames("JOBP").isEmpty());
        for (const FlashMessage& report : iPage->Frames("JOBS") + iPage->Frames("JOBP"))
            QCOMPARE(report.GetID(), 11u);

        // Association and login token go to the unit and back to the page.
        iPage->Send("ASSO", 21,
                    "<association-check userid=\"road-user\" muid=\"" + kMuid.toLatin1() + "\"/>");
        QTRY_VERIFY_WITH_TIMEOUT(!iPage->Frames("ASSA").isEmpty(), 20000);
        QVERIFY(iPage->Frames("ASSA").first().GetContent()->contains(kMuid.toLatin1()));
        QVERIFY(!iUnit->WaitFor(QStringLiteral("association road-user")).isEmpty());
        iPage->Send("TOKN", 22,
                    "<login-token muid=\"" + kMuid.toLatin1() +
                        "\" level=\"2\" lifetime=\"60\" token=\"road-secret\"/>");
        QTRY_VERIFY_WITH_TIMEOUT(!iPage->Frames("TOKR").isEmpty(), 20000);
        QVERIFY(!iUnit->WaitFor(QStringLiteral("logintoken \\d+")).isEmpty());
        const QByteArray tokenAnswer = *iPage->Frames("TOKR").first().GetContent();
        const QRegularExpressionMatch issued = QRegularExpression(QStringLiteral("token=\"(sim-[0-9a-f]+)\""))
                                                   .match(QString::fromUtf8(tokenAnswer));
        QVERIFY2(issued.hasMatch() && tokenAnswer.contains("code=\"200\""), tokenAnswer.constData());

        int exitCode = -1;
        QVERIFY(iProgram->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
        // Nothing went wrong on the way, and no token reached the log.
        const QByteArray log = ReadFile(iDir->filePath(QStringLiteral("profile/Log.txt")));
        QVERIFY2(!log.contains("|Error|") && !log.contains("|Exception|"), log.constData());
        QVERIFY(!log.contains("road-secret"));
        QVERIFY(!log.contains(issued.captured(1).toLatin1()));
    }

    void anUnpluggedUnitInstallsOnceItIsBack()
    {
        QVERIFY(Announce(QStringLiteral("connect")));
        QVERIFY2(!iProgram->WaitFor(QStringLiteral("KestrovaDesk: state (BusyInstalling)"), 60000).isEmpty(),
                 qPrintable(iProgram->Output()));
        QVERIFY(!iUnit->WaitFor(QStringLiteral("install \\S+ \\d+")).isEmpty());

        QVERIFY(Announce(QStringLiteral("disconnect")));
        QVERIFY2(
            !iProgram->WaitFor(QStringLiteral("KestrovaDesk: state (InstallInterrupted)"), 30000).isEmpty(),
            qPrintable(iProgram->Output()));

        // Plugged in again, the unit is taken up anew and its install ends.
        QVERIFY(Announce(QStringLiteral("connect")));
        QVERIFY2(
            !iProgram->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000).isEmpty(),
            qPrintable(iProgram->Output() + iUnit->Output()));
        QVERIFY(!iUnit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        for (auto it = iFiles.cbegin(); it != iFiles.cend(); ++it)
            QCOMPARE(iServices->Count(QStringLiteral("GET /%1").arg(QRegularExpression::escape(it.key()))),
                     1);
        int exitCode = -1;
        QVERIFY(iProgram->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
    }

private:
    bool StartServices()
    {
        QJsonArray jobs;
        for (auto it = iFiles.cbegin(); it != iFiles.cend(); ++it) {
            if (!WriteFile(iDir->filePath(QStringLiteral("services/content/") + it.key()), it.value()))
                return false;
            jobs.append(QJsonObject{{"file", it.key()}});
        }
        const QJsonObject scenario{
            {"root", "content"},
            {"menu",
             QJsonArray{QJsonObject{
                 {"name", "1"}, {"qualifier", ""}, {"title", "Home"}, {"link", "@BASE@/pages/home"}}}},
            {"countries",
             QJsonArray{QJsonObject{
                 {"locale", "en_GB"}, {"code", "GB"}, {"name", "United Kingdom"}, {"language", "English"}}}},
            {"devices", QJsonObject{{kMuid, QJsonObject{{"newItems", 2}, {"peek", 200}, {"jobs", jobs}}}}}};
        const QString file = iDir->filePath(QStringLiteral("services/scenario.json"));
        if (!WriteFile(file, QJsonDocument(scenario).toJson()))
            return false;
        iServices = std::make_unique<RoadProcess>(QStringLiteral("services"));
        if (!iServices->Start(QStringLiteral(KESTROVA_SIM_SERVICES), {QStringLiteral("--scenario"), file}))
            return false;
        const QString port = iServices->WaitFor(QStringLiteral("listening (\\d+)"));
        iBase = QStringLiteral("http://127.0.0.1:") + port;
        return !port.isEmpty();
    }

    bool StartUnit(int installMs)
    {
        iUnit = std::make_unique<RoadProcess>(QStringLiteral("unit"));
        if (!iUnit->Start(QStringLiteral(KESTROVA_SIM_DEVICE),
                          {QStringLiteral("--muid"), kMuid, QStringLiteral("--jobs"),
                           iBase + QStringLiteral("/ods"), QStringLiteral("--install-ms"),
                           QString::number(installMs)}))
            return false;
        iRelayPort = iUnit->WaitFor(QStringLiteral("listening relay (\\d+)")).toUShort();
        iWebPort = iUnit->WaitFor(QStringLiteral("listening web (\\d+)")).toUShort();
        return iRelayPort != 0 && iWebPort != 0;
    }

    bool StartProgram()
    {
        const QString profile = iDir->filePath(QStringLiteral("profile"));
        iLinkPort = FreePort();
        iTestDevicePort = FreePort();
        const QString shipped =
            QFileInfo(QStringLiteral(KESTROVA_DESK)).path() + QStringLiteral("/Resources/application.ini");
        const QByteArray settings =
            ReadFile(shipped) +
            QStringLiteral(
                "\n[App]\nShortIntervalUpdate=2000\ndevicestatus=%1/ods\ndevicetype=%1/devicetypes\n"
                "update=%1/newitems\n[Config]\nConfigurationFeedURL=%1/config/feed.xml\nHomePageURL=%1/\n"
                "[Ports]\nFlashConnection=%2\nReverseProxy=%3\nTestDevice=%4\n[Environment]\nLocale=en_"
                "GB\nLogLevel=255\n")
                .arg(iBase)
                .arg(iLinkPort)
                .arg(iRelayPort)
                .arg(iTestDevicePort)
                .toUtf8();
        if (!WriteFile(profile + QStringLiteral("/Resources/application.ini"), settings))
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTROVA_PROFILE"), profile);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        iProgram = std::make_unique<RoadProcess>(QStringLiteral("program"));
        if (!iProgram->Start(QStringLiteral(KESTROVA_DESK), {}, environment))
            return false;
        // The link listens once the program has started its tray window.
        return WaitUntil(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, iLinkPort);
                return probe.waitForConnected(200);
            },
            20000);
    }

    // Sends one action for the unit to the program's test-device endpoint.
    bool Announce(const QString& action)
    {
        const QByteArray element =
            QStringLiteral("<device pnd_muid=\"%1\" pnd_webserver_ipaddress=\"127.0.0.1\" action=\"%2\" "
                           "pnd_product_id=\"0x5A56\" pnd_usbid=\"USB#VID_4B44&amp;PID_5A56#1\" "
                           "pnd_webserver_port=\"%3\" pnd_any_ipaddress=\"true\"/>")
                .arg(kMuid, action)
                .arg(iWebPort)
                .toUtf8();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, iTestDevicePort);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(element);
        QByteArray answer;
        WaitUntil(
            [&] {
                answer += socket.readAll();
                return answer.contains("<ok />") || socket.state() != QAbstractSocket::ConnectedState;
            },
            10000);
        return answer.contains("<ok />");
    }

    bool DeviceDocumentNames(const QString& muid) const
    {
        for (const FlashMessage& document : iPage->Frames("DEST")) {
            if (document.GetContent() && document.GetContent()->contains(muid.toLatin1()))
                return true;
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> iDir;
    QMap<QString, QByteArray> iFiles;
    std::unique_ptr<RoadProcess> iServices;
    std::unique_ptr<RoadProcess> iUnit;
    std::unique_ptr<RoadProcess> iProgram;
    std::unique_ptr<BrowserPage> iPage;
    QString iBase;
    quint16 iRelayPort = 0;
    quint16 iWebPort = 0;
    quint16 iLinkPort = 0;
    quint16 iTestDevicePort = 0;
};

QTEST_GUILESS_MAIN(RoadOfADeviceTest)
#include "RoadOfADeviceTest.moc"
