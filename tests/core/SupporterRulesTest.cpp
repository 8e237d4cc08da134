// The pure rules of the support manager, driven by tables.

#include "ApplicationStateRules.h"
#include "CacheCleanup.h"
#include "DeviceTypeFeed.h"
#include "DownloadList.h"
#include "InstallerSignature.h"
#include "StatusRules.h"
#include "SupporterSettings.h"
#include "UpdateSchedule.h"
#include "UrlParameters.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(StateInputs)
Q_DECLARE_METATYPE(StatusRules::Inputs)

namespace {

StateInputs Inputs(ApplicationState state)
{
    StateInputs in;
    in.state = state;
    in.deviceState = Connected;
    in.hasMuid = true;
    in.deviceConnected = true;
    in.deviceStarted = true;
    return in;
}

ProgressReport Report(int kind, bool busy)
{
    ProgressReport report;
    report.kind = kind;
    report.busy = busy;
    report.jobs = 1;
    return report;
}

} // namespace

class SupporterRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void derivesTheApplicationState_data()
    {
        QTest::addColumn<StateInputs>("in");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("deviceState");

        StateInputs in = Inputs(ContactingZorvik);
        QTest::newRow("nothing for the device") << in << int(DeviceIsUpToDate) << int(Connected);
        in.newItems = 3;
        QTest::newRow("new items") << in << int(NewItemsAvailable) << int(Connected);
        in = Inputs(ContactingZorvik);
        in.regular = true;
        QTest::newRow("a regular update") << in << int(UpdateAvailable) << int(Connected);
        in = Inputs(UnknownState);
        QTest::newRow("unknown stays unknown with a MUID") << in << int(UnknownState) << int(Connected);
        in.hasMuid = false;
        QTest::newRow("no MUID") << in << int(NoLastConnectedDevice) << int(Connect);
        in = Inputs(ContactingZorvik);
        in.jobsWaiting = true;
        in.deviceConnected = false;
        QTest::newRow("jobs, no device") << in << int(ItemsToInstall) << int(Connect);
        in = Inputs(ContactingZorvik);
        in.jobsWaiting = true;
        in.cacheBusyForAny = true;
        QTest::newRow("jobs, cache busy") << in << int(BusyCaching) << int(Connected);
        in = Inputs(BusyCaching);
        in.jobsWaiting = true;
        QTest::newRow("jobs cached, device ready") << in << int(UnknownState) << int(Connected);
        in = Inputs(ContactingZorvik);
        in.cacheDownloading = true;
        QTest::newRow("downloading") << in << int(BusyCaching) << int(Connected);
        in = Inputs(ContactingZorvik);
        in.critical = true;
        in.newItems = 2;
        QTest::newRow("critical wins") << in << int(CriticalUpdateAvailable) << int(Disconnected);
        in = Inputs(ContactingZorvik);
        in.pending = true;
        in.newItems = 2;
        QTest::newRow("requests pending") << in << int(ContactingZorvik) << int(Connected);
        for (ApplicationState frozen :
             {CheckInternetConnection, WaitOnStartInstall, BusyInstalling, BusyCachingNoDiskSpace}) {
            in = Inputs(frozen);
            in.newItems = 2;
            QTest::addRow("%s is kept", qPrintable(ApplicationStateName(frozen)))
                << in << int(frozen) << int(Connected);
        }
        in = Inputs(DeviceInRescueMode);
        in.deviceConnected = false;
        QTest::newRow("rescue, device gone") << in << int(UnknownState) << int(Connected);
        in = Inputs(BusyCaching);
        QTest::newRow("caching done, nothing left for the device")
            << in << int(DeviceIsUpToDate) << int(Connected);
        in.cacheHasItemForDevice = true;
        QTest::newRow("caching, items left") << in << int(BusyCaching) << int(Connected);
        in = Inputs(InstallCompleted);
        QTest::newRow("a result stays") << in << int(InstallCompleted) << int(Connected);
    }

    void derivesTheApplicationState()
    {
        QFETCH(StateInputs, in);
        const StateDecision out = DecideState(in);
        QTEST(int(out.state), "state");
        QTEST(int(out.deviceState), "deviceState");
        QCOMPARE(out.disableRequests, in.critical);
    }

    void waitsOnAStateChangeEightTimesAtMost()
    {
        StateInputs in = Inputs(ContactingZorvik);
        in.jobsWaiting = true;
        QList<int> waits;
        for (int i = 0; i < 9; ++i) {
            const StateDecision out = DecideState(in);
            waits << out.waitMs;
            in.retryCount = out.retryCount;
            if (i < 8)
                QCOMPARE(out.state, ContactingZorvik);
            else
                QCOMPARE(out.state, InstallFailed);
        }
        QCOMPARE(waits, (QList<int>{30000, 30000, 120000, 120000, 120000, 120000, 120000, 120000, 0}));
        QCOMPARE(in.retryCount, 0);
    }

    void guardsStateChanges_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("requested");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<int>("stored");
        QTest::newRow("critical is sticky")
            << int(CriticalUpdateAvailable) << int(UnknownState) << false << int(CriticalUpdateAvailable);
        QTest::newRow("offline to reconnected")
            << int(CheckInternetConnection) << int(InternetReconnected) << false << int(InternetReconnected);
        QTest::newRow("offline ignores others")
            << int(CheckInternetConnection) << int(BusyCaching) << false << int(CheckInternetConnection);
        QTest::newRow("failed stays on silence")
            << int(InstallFailed) << int(DeviceNotResponsing) << false << int(InstallFailed);
        QTest::newRow("corrupt stays while broken")
            << int(DeviceZVFSCorrupted) << int(UnknownState) << true << int(DeviceZVFSCorrupted);
        QTest::newRow("corrupt left once repaired")
            << int(DeviceZVFSCorrupted) << int(UnknownState) << false << int(UnknownState);
        QTest::newRow("plain change")
            << int(BusyCaching) << int(WaitOnStartInstall) << false << int(WaitOnStartInstall);
    }

    void guardsStateChanges()
    {
        QFETCH(int, current);
        QFETCH(int, requested);
        QFETCH(bool, broken);
        QTEST(int(StateToStore(ApplicationState(current), ApplicationState(requested), broken)), "stored");
    }

    void schedulesTheServerRequests_data()
    {
        QTest::addColumn<qint64>("feedAgeSeconds");
        QTest::addColumn<qint64>("stateAgeSeconds");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("expected");
        const qint64 hour = 3600;
        const qint64 day = 24 * hour;
        QTest::newRow("weekly, 6 d 23 h")
            << 20 * hour << 6 * day + 23 * hour << 1 << int(UpdateSchedule::Nothing);
        QTest::newRow("weekly, 7 d 1 h")
            << 20 * hour << 7 * day + hour << 1 << int(UpdateSchedule::StateRequests);
        QTest::newRow("daily, 23 h") << 20 * hour << 23 * hour << 0 << int(UpdateSchedule::Nothing);
        QTest::newRow("daily, 25 h") << 20 * hour << 25 * hour << 0 << int(UpdateSchedule::StateRequests);
        QTest::newRow("monthly, 29 d") << 20 * hour << 29 * day << 2 << int(UpdateSchedule::Nothing);
        QTest::newRow("monthly, 31 d") << 20 * hour << 31 * day << 2 << int(UpdateSchedule::StateRequests);
        QTest::newRow("never") << 20 * hour << 400 * day << 5 << int(UpdateSchedule::Nothing);
        QTest::newRow("feed a day old, never")
            << 25 * hour << 400 * day << 5 << int(UpdateSchedule::ConfigurationFeed);
    }

    void schedulesTheServerRequests()
    {
        QFETCH(qint64, feedAgeSeconds);
        QFETCH(qint64, stateAgeSeconds);
        QFETCH(int, option);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Both ends of the jitter must give the same answer for these ages.
        for (int jitter : {0, UpdateSchedule::kJitterSeconds - 1}) {
            const auto due =
                UpdateSchedule::Due(now, now.addSecs(-feedAgeSeconds), now.addSecs(-stateAgeSeconds),
                                    DeviceIsUpToDate, option, [jitter] { return jitter; });
            QTEST(int(due), "expected");
        }
    }

    void schedulesTheFirstRequestsAtOnce()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto none = [] { return 0; };
        QCOMPARE(UpdateSchedule::Due(now, QDateTime(), now, DeviceIsUpToDate, 0, none),
                 UpdateSchedule::ConfigurationFeed);
        QCOMPARE(UpdateSchedule::Due(now, now, QDateTime(), DeviceIsUpToDate, 1, none),
                 UpdateSchedule::StateRequests);
        QCOMPARE(UpdateSchedule::Due(now, now, now, UnknownState, 1, none), UpdateSchedule::StateRequests);
        for (int i = 0; i < 200; ++i) {
            const int jitter = UpdateSchedule::RandomJitter();
            QVERIFY(jitter >= 0 && jitter < UpdateSchedule::kJitterSeconds);
        }
    }

    void retriesTheFeedEightTimesAtMost()
    {
        QList<int> delays;
        int count = 0;
        while (UpdateSchedule::DiscoveryRetryAllowed(count))
            delays << UpdateSchedule::DiscoveryRetryDelay(++count, false);
        QCOMPARE(delays, (QList<int>{300000, 300000, 3600000, 3600000, 3600000, 3600000, 3600000, 3600000}));
        QCOMPARE(UpdateSchedule::DiscoveryRetryDelay(5, true), 30000);
    }

    void fillsUrlParameters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("outcome");
        QTest::newRow("query rebuilt")
            << "http://h/p?dcp=1&locale=EN&deviceid=7&a=b"
            << ""
            << "" << false << "http://h/p?dcp=42&locale=en_gb&a=b" << int(UrlParameters::Filled);
        QTest::newRow("empty parts and nameless pairs")
            << "http://h/p?&=x&a=1&&b"
            << ""
            << "" << false << "http://h/p?a=1&b=" << int(UrlParameters::Filled);
        QTest::newRow("web connector port")
            << "http://h/p?dwc_settings=x"
            << ""
            << "4123" << false << "http://h/p?dwc_settings=port:4123" << int(UrlParameters::Filled);
        QTest::newRow("unusable port")
            << "http://h/p?dwc_settings=x"
            << ""
            << "70000" << false << "http://h/p?dwc_settings=port:4000" << int(UrlParameters::Filled);
        QTest::newRow("locale in the path")
            << "http://h/%LOCALE%/p"
            << ""
            << "" << false << "http://h/en_gb/p" << int(UrlParameters::Filled);
        QTest::newRow("device address, query kept")
            << "http://%IPADDRESS%/p?deviceid=7"
            << "10.0.0.2"
            << "" << false << "http://10.0.0.2/p?deviceid=7" << int(UrlParameters::Filled);
        QTest::newRow("device address unknown")
            << "http://%IPADDRESS%/p"
            << ""
            << "" << false << "" << int(UrlParameters::DeviceDisconnected);
        QTest::newRow("offline") << "http://h/p?a=b"
                                 << ""
                                 << "" << true << "" << int(UrlParameters::SkippedOffline);
    }

    void fillsUrlParameters()
    {
        QFETCH(QString, text);
        UrlParameters::Values values;
        values.locale = QStringLiteral("en_GB");
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(bool, offline);
        values.ipAddress = ip;
        values.flashConnection = port;
        values.offline = offline;
        UrlParameters::Outcome outcome = UrlParameters::Filled;
        QTEST(UrlParameters::Fill(
                  text, values, [] { return 42; }, &outcome),
              "expected");
        QTEST(int(outcome), "outcome");
    }

    void readsDeviceTypeFeeds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("name");
        auto names = [](const QByteArray& inner) {
            return "<feed><id>urn:types</id><entry><content><device-type><names>" + inner +
                   "</names></device-type></content></entry></feed>";
        };
        QTest::newRow("default then locale")
            << names("<name region=\"default\">Go</name><name region=\"de_DE\">Go DE</name>") << false << ""
            << "Go DE";
        QTest::newRow("locale then default")
            << names("<name region=\"de_DE\">Go DE</name><name region=\"default\">Go</name>") << false << ""
            << "Go DE";
        QTest::newRow("first of the defaults")
            << names("<name>Go</name><name region=\"default\">Other</name><name region=\"fr_FR\">Fr</name>")
            << false << ""
            << "Go";
        QTest::newRow("names elsewhere are ignored")
            << QByteArray("<feed><entry><name>Stray</name></entry></feed>") << false << ""
            << "";
        QTest::newRow("redirect")
            << QByteArray("<feed><id>http://s/types/?MUID=AB</id><entry><link "
                          "href=\"http://s/types/go\"/><link href=\"http://s/2\"/></entry></feed>")
            << true << "http://s/types/go"
            << "";
        QTest::newRow("nested too deep")
            << "<feed>" + QByteArray("<x>").repeated(70) +
                   names("<name region=\"default\">Deep</name>").mid(6) + QByteArray("</x>").repeated(70)
            << false << ""
            << "";
        QTest::newRow("broken XML keeps what was read")
            << QByteArray("<feed><id>x</id><entry><content><device-type><names><name>Go</name><name") << false
            << ""
            << "Go";
    }

    void readsDeviceTypeFeeds()
    {
        QFETCH(QByteArray, body);
        const DeviceTypeFeed feed = DeviceTypeFeed::Read(body, QStringLiteral("de_DE"));
        QTEST(feed.redirect, "redirect");
        QTEST(feed.nextUrl, "next");
        QTEST(feed.name, "name");
    }

    void readsDownloadLists_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("urls");
        const auto list = [](const QByteArray& inner) { return "<downloads>" + inner + "</downloads>"; };
        QTest::newRow("web addresses, in order")
            << list("<url> http://s/a.pkg </url><job><url>https://s/b.pkg</url></job><url></url>")
            << QStringList{"http://s/a.pkg", "https://s/b.pkg"};
        QTest::newRow("local files and other schemes are skipped")
            << list("<url>file:///etc/passwd</url><url>FILE:/etc/shadow</url><url>qrc:/x</url>"
                    "<url>ftp://s/c</url><url>/etc/hosts</url><url>http:///etc/passwd</url>"
                    "<url>http://s/d.pkg</url>")
            << QStringList{"http://s/d.pkg"};
        QTest::newRow("nested too deep") << list(QByteArray("<j>").repeated(80) + "<url>http://s/a</url>" +
                                                 QByteArray("</j>").repeated(80))
                                         << QStringList();
        QTest::newRow("an address named again is taken once")
            << list(QByteArray("<url>http://s/a</url><url>http://s/b</url>").repeated(5000))
            << QStringList{"http://s/a", "http://s/b"};
        QStringList most;
        QByteArray many;
        for (int i = 0; i < DownloadList::kMaxUrls + 500; ++i) {
            const QString url = QStringLiteral("http://s/%1").arg(i);
            many += "<url>" + url.toLatin1() + "</url>";
            if (i < DownloadList::kMaxUrls)
                most << url;
        }
        QTest::newRow("no more than the bound, the first ones") << list(many) << most;
    }

    void readsDownloadLists()
    {
        QFETCH(QByteArray, body);
        QTEST(DownloadList::Urls(body), "urls");
    }

    void onlyAWholeListWithdrawsItems_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("whole");
        QTest::newRow("a list") << QByteArray("<?xml version=\"1.0\"?><downloads muid=\"A\"><download>"
                                              "<url>http://s/a.pkg</url></download></downloads>")
                                << true;
        QTest::newRow("an empty list") << QByteArray("<downloads muid=\"A\"/>") << true;
        QTest::newRow("empty body") << QByteArray() << false;
        QTest::newRow("a portal's page")
            << QByteArray("<html><body><p>Log in to use the Wi-Fi</p></body></html>") << false;
        QTest::newRow("a portal's page, HTML")
            << QByteArray("<!DOCTYPE html><html><body><br></body></html>") << false;
        QTest::newRow("cut short")
            << QByteArray("<downloads><download><url>http://s/a.pkg</url></download><download><url>ht")
            << false;
        QTest::newRow("plain text") << QByteArray("Service temporarily unavailable") << false;
        QTest::newRow("JSON") << QByteArray("{\"downloads\": []}") << false;
    }
    void onlyAWholeListWithdrawsItems()
    {
        // A list that is none must not release every item the device holds.
        QFETCH(QByteArray, body);
        QTEST(DownloadList::IsWholeList(body), "whole");
    }

    void decidesOnStatusDocuments_data()
    {
        QTest::addColumn<StatusRules::Inputs>("in");
        QTest::addColumn<int>("outcome");
        StatusRules::Inputs in;
        in.state = WaitOnStartInstall;
        in.report = Report(ProgressReport::JobStatus, true);
        QTest::newRow("device starts installing") << in << int(StatusRules::Started);
        in.state = BusyCaching;
        QTest::newRow("the cache's busy status is no install") << in << int(StatusRules::Nothing);
        in.state = BusyCachingNoDiskSpace;
        QTest::newRow("a device waiting on a full disk is no install") << in << int(StatusRules::Nothing);
        in.report = Report(ProgressReport::JobProgress, false);
        in.someFailed = true;
        QTest::newRow("a device giving up on a full disk leaves it shown") << in << int(StatusRules::Nothing);
        in.someFailed = false;
        in.state = DeviceIsUpToDate;
        in.report = Report(ProgressReport::JobProgress, true);
        in.cacheBusy = true;
        QTest::newRow("cache busy shows caching") << in << int(StatusRules::Caching);
        in = StatusRules::Inputs();
        in.state = WaitOnStartInstall;
        in.report = Report(ProgressReport::JobProgress, false);
        in.allSucceeded = true;
        QTest::newRow("all jobs succeeded") << in << int(StatusRules::Completed);
        in.allSucceeded = false;
        in.someFailed = true;
        QTest::newRow("a job failed") << in << int(StatusRules::Failed);
        in.state = ItemsToInstall;
        QTest::newRow("a failure without install is only noted") << in << int(StatusRules::FailureSeen);
        in.state = InstallFailed;
        QTest::newRow("failed once more") << in << int(StatusRules::Nothing);
        in = StatusRules::Inputs();
        in.state = BusyInstalling;
        in.report = Report(ProgressReport::JobStatus, false);
        QTest::newRow("installing and nothing busy") << in << int(StatusRules::Completed);
        in.report.busy = true;
        QTest::newRow("still installing") << in << int(StatusRules::Nothing);
        in.state = WaitOnStartInstall;
        in.report = Report(ProgressReport::JobProgress, true);
        in.allSucceeded = true;
        QTest::newRow("busy progress is not finished") << in << int(StatusRules::Nothing);
    }

    void decidesOnStatusDocuments()
    {
        QFETCH(StatusRules::Inputs, in);
        QTEST(int(StatusRules::Decide(in)), "outcome");
    }

    void dropsOldCacheClaims()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<CacheCleanup::Item> items = {
            {QStringLiteral("u/old"),
             {QStringLiteral("DEV"), QStringLiteral("OTHER")},
             now.addDays(-31),
             false},
            {QStringLiteral("u/new"), {QStringLiteral("DEV")}, now.addDays(-29), false},
            {QStringLiteral("u/kept"), {QStringLiteral("DEV")}, now.addDays(-40), false},
            {QStringLiteral("u/unknown"), {QStringLiteral("DEV")}, QDateTime(), false},
            {QStringLiteral("u/app"), {QStringLiteral("SA")}, now.addDays(-30), true},
        };
        using Claims = std::vector<std::pair<QString, QString>>;
        QCOMPARE(CacheCleanup::OldClaims(items, {QStringLiteral("u/kept")}, QStringLiteral("dev"), true, now),
                 (Claims{{QStringLiteral("u/old"), QStringLiteral("DEV")},
                         {QStringLiteral("u/app"), QStringLiteral("SA")}}));
        // The user keeps the device's content: only the old installer goes.
        QCOMPARE(CacheCleanup::OldClaims(items, {}, QStringLiteral("DEV"), false, now),
                 (Claims{{QStringLiteral("u/app"), QStringLiteral("SA")}}));
    }

    void releasesWhatTheNewListDrops()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString map = QStringLiteral("http://h/maps/a%20b.pkg");
        const QString gone = QStringLiteral("http://h/maps/gone.pkg");
        const QList<CacheCleanup::Item> items = {
            {map, {QStringLiteral("DEV")}, now, false},
            {map + QStringLiteral(".md5"), {QStringLiteral("DEV")}, now, false},
            {gone, {QStringLiteral("DEV"), QStringLiteral("OTHER")}, now, false},
            {gone + QStringLiteral(".md5"), {QStringLiteral("DEV")}, now, false},
            {QStringLiteral("http://h/other.pkg"), {QStringLiteral("OTHER")}, now, false},
            {QStringLiteral("http://h/setup.run"), {QStringLiteral("DEV")}, now, true},
        };
        using Claims = std::vector<std::pair<QString, QString>>;
        // Only the device's own claims go, and the application's installer is no job.
        QCOMPARE(
            CacheCleanup::DroppedClaims(items, {map}, QStringLiteral("dev")),
            (Claims{{gone, QStringLiteral("DEV")}, {gone + QStringLiteral(".md5"), QStringLiteral("DEV")}}));
        QCOMPARE(CacheCleanup::DroppedClaims(items, {map, gone}, QStringLiteral("DEV")), Claims{});
        QCOMPARE(CacheCleanup::DroppedClaims(items, {}, QString()), Claims{});
    }

    void findsTheServerEnvironment_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("devicetype");
        QTest::addColumn<bool>("changed");
        QTest::newRow("same") << "http://feeds.zorvik-test.example/feed"
                              << "http://types.zorvik-test.example/t" << false;
        QTest::newRow("other environment") << "http://feeds.zorvik-test.example/feed"
                                           << "http://types.zorvik.example/t" << true;
        QTest::newRow("loopback feed") << "http://127.0.0.1:8080/feed"
                                       << "http://types.zorvik.example/t" << false;
        QTest::newRow("no service yet") << "http://feeds.zorvik.example/feed"
                                        << "" << true;
    }

    void findsTheServerEnvironment()
    {
        QFETCH(QString, feed);
        QFETCH(QString, devicetype);
        QTEST(EnvironmentChanged(feed, devicetype, QString::fromLatin1(kDefaultEnvironmentHostPrefix)),
              "changed");
    }

    void checksInstallerSignatures()
    {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        const QString data = dir.filePath(QStringLiteral("installer.run"));
        const QString signature = dir.filePath(QStringLiteral("installer.run.sig"));
        const QString der = dir.filePath(QStringLiteral("public.der"));
        QVERIFY(RunOpenssl(QStringList{"genpkey", "-algorithm", "ed25519", "-out", key}));
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'k'));
        file.close();
        QVERIFY(RunOpenssl(
            QStringList{"pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", data, "-out", signature}));
        QVERIFY(RunOpenssl(QStringList{"pkey", "-in", key, "-pubout", "-outform", "DER", "-out", der}));
        const QByteArray spki = ReadAll(der);
        const QString spkiKey = QString::fromLatin1(spki.toBase64());
        const QString rawKey = QString::fromLatin1(spki.right(32).toBase64());
        const QByteArray sig = ReadAll(signature);

        QString error;
        QVERIFY2(InstallerSignature::VerifyFile(data, sig, rawKey, &error), qPrintable(error));
        QVERIFY2(InstallerSignature::VerifyFile(data, sig, spkiKey, &error), qPrintable(error));
        QByteArray bad = sig;
        bad[10] = char(bad[10] ^ 1);
        QVERIFY(!InstallerSignature::VerifyFile(data, bad, rawKey, &error));
        QVERIFY(error.contains(QLatin1String("does not match")));
        QVERIFY(!InstallerSignature::Verify(QByteArray(100000, 'x'), sig, rawKey, &error));
        QVERIFY(!InstallerSignature::VerifyFile(data, sig.left(63), rawKey, &error));
        QVERIFY(!InstallerSignature::VerifyFile(data, sig, QString(), &error));
        QVERIFY(error.contains(QLatin1String("no public key")));
        QVERIFY(!InstallerSignature::VerifyFile(data, sig, QStringLiteral("bm90IGEga2V5"), &error));
        QVERIFY(
            !InstallerSignature::VerifyFile(dir.filePath(QStringLiteral("missing")), sig, rawKey, &error));
    }

private:
    static bool RunOpenssl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_GUILESS_MAIN(SupporterRulesTest)
#include "SupporterRulesTest.moc"
