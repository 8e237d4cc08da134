#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "IniFile.h"
#include "JobResultPost.h"
#include "NetworkAccessManager.h"
#include "SimServicesProcess.h"
#include "SupporterConfiguration.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>
#include <openssl/evp.h>

namespace {

const char kTrafficKey[] = "7c1e0d42-5a9b-4f3e-8d21-c6b0a4e9f517";

bool Verify(const QByteArray& publicKey, const QByteArray& data, const QByteArray& signature)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                                size_t(publicKey.size()));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool valid =
        key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

QStringList TextsOf(const QByteArray& document, const QString& element)
{
    QStringList texts;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element)
            texts.append(reader.readElementText().trimmed());
    }
    return texts;
}

} // namespace

// The simulated maker services, run as the program meets them: every route,
// the documents parsed by the program's own readers, and the changes a test
// makes while the simulator runs.
class SimServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void homeAndPages();
    void feedParsesWithTheProgramsReader();
    void feedAnswersIfModifiedSince();
    void updateTableAndSignature();
    void newItemsAndPeek();
    void downloadsAndContent();
    void jobContentReachesTheDownloadCache();
    void deviceTypes_data();
    void deviceTypes();
    void traffic();
    void errorReportsAreRecorded();
    void jobResultsOfAStorageUnitAreAccepted();
    void faults_data();
    void faults();
    void truncateCutsTheBodyAndCloses();
    void stallKeepsTheAnswerBack();
    void endlessAndMuteAnswersNeverEnd();
    void holdAnswersWhenReleased();
    void bodyFaultAnswersAnotherText();
    void slowAnswerIsPacedAndCutWhenOffline();
    void offlineRefusesConnections_data();
    void offlineRefusesConnections();
    void reloadRereadsTheScenario();
    void onlyRootStillServesAFolder();

private:
    void WriteScenario(const QJsonObject& patch = {});

    QTemporaryDir iDir;
    QByteArray iPublicKey;
    SimServicesProcess iSim;
};

void SimServicesTest::WriteScenario(const QJsonObject& patch)
{
    QJsonObject scenario = QJsonDocument::fromJson(R"json({
      "root": "content",
      "reports": "reports",
      "feed": { "lastModified": "2026-11-02T10:00:00Z" },
      "menu": [
        { "name": "Help", "title": "Help", "link": "@BASE@/pages/help", "icon": "help.png" },
        { "name": "Help", "qualifier": "ABC", "title": "Help for ABC", "link": "@BASE@/pages/help-abc",
          "icon": "help-abc.png" }
      ],
      "translations": [ { "locale": "de_DE", "version": "1.3", "file": "KestrovaDesk_de_DE.qm" } ],
      "countries": [
        { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" },
        { "locale": "de_DE", "code": "DE", "name": "Deutschland", "language": "Deutsch" }
      ],
      "traffic": { "country": "DE", "text": "Staus: %1", "units": "km", "meters": { "de": 12345 } },
      "update": { "version": "99.1.0.0", "critical": true, "file": "KestrovaDesk-99.1.run",
                  "size": 70000, "key": "test-key.pem" },
      "devices": {
        "abc123": {
          "newItems": 3,
          "jobs": [ { "file": "maps/europe.pkg", "size": 300000 },
                    { "file": "voices/en_GB.voice", "size": 5000 } ],
          "deviceType": { "type": "go500", "redirect": true,
                          "names": [ { "region": "default", "name": "Go 500" },
                                     { "region": "de_DE", "name": "Go 500 (DE)" } ] }
        },
        "XYZ9": { "newItems": 0, "deviceType": { "names": { "default": "Start 20" } } }
      }
    })json")
                               .object();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        scenario.insert(it.key(), it.value());
    QFile file(iDir.filePath(QStringLiteral("scenario.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(scenario).toJson());
}

void SimServicesTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    QProcess key;
    key.start(QStringLiteral(KESTROVA_SIM_SERVICES),
              {QStringLiteral("--new-key"), iDir.filePath(QStringLiteral("test-key.pem"))});
    QVERIFY(key.waitForFinished());
    QCOMPARE(key.exitCode(), 0);
    const QByteArray printed = key.readAllStandardOutput().trimmed();
    QVERIFY(printed.startsWith("public-key "));
    iPublicKey = QByteArray::fromBase64(printed.mid(11));
    QCOMPARE(iPublicKey.size(), 32);

    QFile qm(iDir.filePath(QStringLiteral("KestrovaDesk_de_DE.qm")));
    QVERIFY(qm.open(QIODevice::WriteOnly));
    qm.write("german translation");
    qm.close();
    WriteScenario();
    QVERIFY(iSim.Start({QStringLiteral("--scenario"), iDir.filePath(QStringLiteral("scenario.json"))}));
}

void SimServicesTest::homeAndPages()
{
    const auto home = iSim.Get(QStringLiteral("/"));
    QCOMPARE(home.status, 200);
    QVERIFY(home.body.contains("<html>"));
    QCOMPARE(iSim.Get(QStringLiteral("/pages/help")).status, 200);
    QTRY_VERIFY(iSim.LogCount("GET /pages/help") >= 1);
}

void SimServicesTest::feedParsesWithTheProgramsReader()
{
    const auto feed = iSim.Get(QStringLiteral("/config/feed.xml?version=3.0.0.0&locale=de_DE&os=Linux6.1"));
    QCOMPARE(feed.status, 200);
    QCOMPARE(feed.headers.value("content-type"), QByteArray("application/atom+xml"));

    SupporterConfiguration configuration(QStringLiteral("de_DE"), QStringLiteral("3.0.0.0"));
    QVERIFY(configuration.Parse(feed.body));
    configuration.ProcessItems(QStringLiteral("ABC123"));
    QCOMPARE(configuration.GetMenuItem(QStringLiteral("Help")).title(), QStringLiteral("Help for ABC"));
    const ConfigurationItem help = configuration.GetMenuItem(QStringLiteral("Help"));
    QCOMPARE(help.enclosure().url, iSim.Base() + QStringLiteral("/icons/help-abc.png"));
    const auto icon = iSim.Get(help.enclosure().url);
    QCOMPARE(icon.status, 200);
    QVERIFY(icon.body.startsWith("\x89PNG"));
    QCOMPARE(icon.body.size(), help.enclosure().length);

    IniFile preferences;
    configuration.UpdateServices(preferences, QStringLiteral("ABC123"));
    const QList<QPair<QString, QString>> services = {
        {QStringLiteral("update"), QStringLiteral("/newitems")},
        {QStringLiteral("devicestatus"), QStringLiteral("/ods")},
        {QStringLiteral("devicetype"), QStringLiteral("/devicetypes")},
        {QStringLiteral("traffic"), QStringLiteral("/traffic")},
        {QStringLiteral("errorlog"), QStringLiteral("/errorlog")},
        {QStringLiteral("NewItemsPage"), QStringLiteral("/pages/newitems")},
    };
    for (const auto& [key, path] : services) {
        QString value;
        QVERIFY2(preferences.GetKeyValue(QStringLiteral("App"), key, value), qPrintable(key));
        QCOMPARE(value, iSim.Base() + path);
    }

    QCOMPARE(configuration.GetCountry(QStringLiteral("de_DE")), QStringLiteral("DE"));
    QCOMPARE(configuration.Translations().size(), 1);
    const auto translation = configuration.Translations().first();
    QCOMPARE(translation.locale, QStringLiteral("de_DE"));
    QCOMPARE(translation.version, QStringLiteral("1.3"));
    QCOMPARE(iSim.Get(translation.url).body, QByteArray("german translation"));
    QCOMPARE(configuration.Traffic().country, QStringLiteral("DE"));
    QCOMPARE(configuration.Traffic().factor, 1000);
    QVERIFY(configuration.GetItem(QStringLiteral("table:hotfix")).content().contains("<installer "));
}

void SimServicesTest::feedAnswersIfModifiedSince()
{
    const auto first = iSim.Get(QStringLiteral("/config/feed.xml"));
    const QByteArray modified = first.headers.value("last-modified");
    QCOMPARE(modified, QByteArray("Mon, 02 Nov 2026 10:00:00 GMT"));
    const auto same = iSim.Get(QStringLiteral("/config/feed.xml"), {{"If-Modified-Since", modified}});
    QCOMPARE(same.status, 304);
    QVERIFY(same.body.isEmpty());
    QCOMPARE(
        iSim.Get(QStringLiteral("/config/feed.xml"), {{"If-Modified-Since", "Sun, 01 Nov 2026 10:00:00 GMT"}})
            .status,
        200);

    // A changed scenario is a newer feed.
    QCOMPARE(iSim.Post(QStringLiteral("/_control/scenario"),
                       R"({"feed": {"lastModified": "2026-12-01T08:30:00Z"}})")
                 .status,
             200);
    const auto changed = iSim.Get(QStringLiteral("/config/feed.xml"), {{"If-Modified-Since", modified}});
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.headers.value("last-modified"), QByteArray("Tue, 01 Dec 2026 08:30:00 GMT"));
}

void SimServicesTest::updateTableAndSignature()
{
    SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0.0"));
    QVERIFY(configuration.Parse(iSim.Get(QStringLiteral("/config/feed.xml")).body));
    SupporterUpdater updater(QStringLiteral("en_GB"), QStringLiteral("3.0.0.0"));
    updater.Parse(configuration.GetItem(QStringLiteral("table:latestclient")).content());
    QVERIFY(updater.IsCriticalUpdate());
    QCOMPARE(updater.GetLatestVersion(), QStringLiteral("99.1.0.0"));
    const QString installerUrl = updater.GetInstallerURL();
    QCOMPARE(installerUrl, iSim.Base() + QStringLiteral("/update/KestrovaDesk-99.1.run"));

    const auto installer = iSim.Get(installerUrl);
    QCOMPARE(installer.status, 200);
    QCOMPARE(installer.body.size(), 70000);
    QCOMPARE(iSim.Get(installerUrl + QStringLiteral(".md5")).body,
             QCryptographicHash::hash(installer.body, QCryptographicHash::Md5).toHex());
    const auto signature = iSim.Get(installerUrl + QStringLiteral(".sig"));
    QCOMPARE(signature.status, 200);
    QCOMPARE(signature.body.size(), 64);
    QVERIFY(Verify(iPublicKey, installer.body, signature.body));
    QVERIFY(!Verify(iPublicKey, installer.body + 'x', signature.body));
    // The download cache fetches a checksum beside every file, the signature's too.
    QCOMPARE(iSim.Get(installerUrl + QStringLiteral(".sig.md5")).body,
             QCryptographicHash::hash(signature.body, QCryptographicHash::Md5).toHex());

    QCOMPARE(iSim.Post(QStringLiteral("/_control/scenario"),
                       R"({"update": {"version": "99.1.0.0", "file": "KestrovaDesk-99.1.run",
                                      "key": "test-key.pem", "signature": "bad"}})")
                 .status,
             200);
    const auto bad = iSim.Get(installerUrl + QStringLiteral(".sig"));
    QCOMPARE(bad.body.size(), 64);
    QVERIFY(!Verify(iPublicKey, installer.body, bad.body));

    QCOMPARE(iSim.Post(QStringLiteral("/_control/scenario"),
                       R"({"update": {"version": "99.1.0.0", "file": "KestrovaDesk-99.1.run",
                                      "key": "test-key.pem", "signature": "missing"}})")
                 .status,
             200);
    QCOMPARE(iSim.Get(installerUrl + QStringLiteral(".sig")).status, 404);

    // Further offers in the table: a newer one for another system is not taken.
    QCOMPARE(
        iSim.Post(
                QStringLiteral("/_control/scenario"),
                R"({"update": {"version": "99.1.0.0", "file": "KestrovaDesk-99.1.run", "key": "test-key.pem",
                                      "others": [{"os": "Plan9", "detail": "x64", "version": "100.0.0.0",
                                                  "url": "@BASE@/update/other.run", "critical": "true"}]}})")
            .status,
        200);
    QVERIFY(configuration.Parse(iSim.Get(QStringLiteral("/config/feed.xml")).body));
    updater.Parse(configuration.GetItem(QStringLiteral("table:latestclient")).content());
    QVERIFY(updater.IsRegularUpdate());
    QCOMPARE(updater.GetLatestVersion(), QStringLiteral("99.1.0.0"));

    // No update: an empty table, and the updater offers nothing.
    QCOMPARE(iSim.Post(QStringLiteral("/_control/scenario"), R"({"update": {}})").status, 200);
    QVERIFY(configuration.Parse(iSim.Get(QStringLiteral("/config/feed.xml")).body));
    updater.Parse(configuration.GetItem(QStringLiteral("table:latestclient")).content());
    QVERIFY(!updater.IsUpdateAvailable());
    QCOMPARE(iSim.Post(QStringLiteral("/_control/reload"), QByteArray()).status, 200);
}

void SimServicesTest::newItemsAndPeek()
{
    const auto count = iSim.Get(QStringLiteral("/newitems/ABC123?locale=en_GB&api=1.0&format=count"));
    QCOMPARE(count.status, 200);
    const qsizetype from = count.body.indexOf("<os:totalResults>") + 17;
    QCOMPARE(count.body.mid(from, count.body.indexOf("</os:totalResults>") - from), QByteArray("3"));
    QVERIFY(iSim.Get(QStringLiteral("/newitems/NOBODY?format=count")).body.contains(">0</os:totalResults>"));

    const auto peek = iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0"));
    QCOMPARE(peek.status, 200);
    const QByteArray etag = peek.headers.value("etag");
    QVERIFY(etag.startsWith('"') && etag.size() > 2);
    QCOMPARE(
        iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0&prepare=true"), {{"If-None-Match", etag}}).status,
        304);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/XYZ9/peek?api=1.0")).status, 204);   // no jobs
    QCOMPARE(iSim.Get(QStringLiteral("/ods/NOBODY/peek?api=1.0")).status, 204); // not known

    // After an install the job service has nothing more for the device.
    QCOMPARE(iSim.Post(QStringLiteral("/_control/device/ABC123"), R"({"peek": 204})").status, 200);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0")).status, 204);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/device/abc123"), R"({"peek": 200})").status, 200);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0")).status, 200);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/device/ABC123"), R"({"peek": )").status, 400);
}

void SimServicesTest::downloadsAndContent()
{
    const auto list = iSim.Get(QStringLiteral("/ods/ABC123/downloads.xml?api=1.0"));
    QCOMPARE(list.status, 200);
    const QStringList urls = TextsOf(list.body, QStringLiteral("url"));
    QCOMPARE(urls, QStringList({iSim.Base() + QStringLiteral("/maps/europe.pkg"),
                                iSim.Base() + QStringLiteral("/voices/en_GB.voice")}));
    QCOMPARE(iSim.Get(QStringLiteral("/ods/NOBODY/downloads.xml?api=1.0")).status, 404);

    const auto whole = iSim.Get(urls[0]);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body.size(), 300000);
    const QByteArray etag = whole.headers.value("etag");
    QCOMPARE(iSim.Get(urls[0] + QStringLiteral(".md5")).body,
             QCryptographicHash::hash(whole.body, QCryptographicHash::Md5).toHex());

    const auto tail = iSim.Get(urls[0], {{"Range", "bytes=250000-"}, {"If-Range", etag}});
    QCOMPARE(tail.status, 206);
    QCOMPARE(tail.headers.value("content-range"), QByteArray("bytes 250000-299999/300000"));
    QCOMPARE(tail.body, whole.body.mid(250000));
    // An If-Range that no longer holds gets the whole file again.
    QCOMPARE(iSim.Get(urls[0], {{"Range", "bytes=250000-"}, {"If-Range", "\"other\""}}).status, 200);
    QCOMPARE(iSim.Get(urls[0], {{"Range", "bytes=300000-"}}).status, 416);
}

void SimServicesTest::jobContentReachesTheDownloadCache()
{
    // The job list as the program follows it: the real download cache fetches
    // every file with its ".md5", resumes the one cut short and validates both.
    const QStringList urls =
        TextsOf(iSim.Get(QStringLiteral("/ods/ABC123/downloads.xml?api=1.0")).body, QStringLiteral("url"));
    QCOMPARE(urls.size(), 2);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"),
                       R"({"path": "/maps/europe.pkg", "action": "truncate", "bytes": 120000, "times": 1})")
                 .status,
             200);
    QTemporaryDir folder;
    NetworkAccessManager manager;
    DownloadFileCache cache(manager, folder.path());
    QSignalSpy complete(&cache, &DownloadFileCache::complete);
    cache.StartCache(urls, QStringLiteral("ABC123"));
    QVERIFY(complete.wait(60000));
    QTRY_VERIFY(iSim.Log().contains("fault /maps/europe.pkg truncate"));

    for (const QString& url : urls) {
        const QList<CachedItem*> items = cache.GetCachedItems();
        const auto item =
            std::find_if(items.cbegin(), items.cend(), [&](CachedItem* i) { return i->URL() == url; });
        QVERIFY(item != items.cend());
        QVERIFY((*item)->Md5Validated());
        QCOMPARE((*item)->ComputedMd5Hex(), iSim.Get(url + QStringLiteral(".md5")).body);
        QFile content(folder.filePath(QStringLiteral("content%1").arg((*item)->Index())));
        QVERIFY(content.open(QIODevice::ReadOnly));
        QCOMPARE(content.readAll(), iSim.Get(url).body);
    }
}

void SimServicesTest::deviceTypes_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("redirect");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("redirecting") << "ABC123" << true << QStringList({"Go 500", "Go 500 (DE)"});
    QTest::newRow("plain") << "XYZ9" << false << QStringList({"Start 20"});
    QTest::newRow("unknown") << "NOBODY" << false << QStringList({"Kestrova unit"});
}

void SimServicesTest::deviceTypes()
{
    QFETCH(QString, muid);
    QFETCH(bool, redirect);
    QFETCH(QStringList, names);
    auto feed = iSim.Get(QStringLiteral("/devicetypes/?muid=%1&locale=de_DE").arg(muid));
    QCOMPARE(feed.status, 200);
    const QStringList ids = TextsOf(feed.body, QStringLiteral("id"));
    QCOMPARE(ids.value(0).contains(QLatin1String("?muid"), Qt::CaseInsensitive), redirect);
    if (redirect) {
        QXmlStreamReader reader(feed.body);
        QString next;
        while (next.isEmpty() && !reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("link"))
                next = reader.attributes().value(QLatin1String("href")).toString();
        }
        QCOMPARE(next, iSim.Base() + QStringLiteral("/devicetypes/go500?locale=de_DE"));
        feed = iSim.Get(next);
        QCOMPARE(feed.status, 200);
    }
    QCOMPARE(TextsOf(feed.body, QStringLiteral("name")), names);
}

void SimServicesTest::traffic()
{
    const auto summary = iSim.Get(QStringLiteral("/traffic/summary/1/xml/de/") + QLatin1String(kTrafficKey));
    QCOMPARE(summary.status, 200);
    QVERIFY(summary.body.contains("totalLengthMeters=\"12345\""));
    QCOMPARE(iSim.Get(QStringLiteral("/traffic/summary/1/xml/de/wrong-key")).status, 403);
}

void SimServicesTest::errorReportsAreRecorded()
{
    NetworkAccessManager manager;
    QString os, version, architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    ErrorReporter reporter(manager, iSim.Base() + QStringLiteral("/errorlog/logError"),
                           QStringLiteral("en_GB"), QStringLiteral("3.0.0.0"),
                           iSim.Base() + QStringLiteral("/config/feed.xml"), os, os + version);
    reporter.SetDeviceModel(QStringLiteral("ABC123"));
    const int before = int(iSim.Log().count("error-report "));
    reporter.ReportError(QStringLiteral("0x2000046"),
                         QStringLiteral("ODS 'peek' returned unhandled status code"));
    QTRY_COMPARE(int(iSim.Log().count("error-report ")), before + 1);
    const QString number = QString::number(before + 1);
    QVERIFY(iSim.Log().contains("error-report " + number.toLatin1() + " 0x2000046\n"));
    QFile saved(iDir.filePath(QStringLiteral("reports/report-%1.xml").arg(number)));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray report = saved.readAll();
    QVERIFY(report.contains("ODS 'peek' returned unhandled status code"));
    QVERIFY(report.contains("model=\"ABC123\""));
}

void SimServicesTest::jobResultsOfAStorageUnitAreAccepted()
{
    // What the storage unit's manager sends, as it sends it.
    NetworkAccessManager manager;
    JobResultPost post;
    QSignalSpy sent(&post, &JobResultPost::sent);
    UnitJob job;
    job.iId = 12;
    job.iUrl = iSim.Base() + QStringLiteral("/maps/europe.pkg");
    job.iStatusCode = UnitJob::kNoRoom;
    job.iStatusText = QStringLiteral("Not enough room on the unit");
    QVERIFY(post.Send(&manager, iSim.Base() + QStringLiteral("/ods"), QStringLiteral("abc123"), job));
    QVERIFY(sent.wait());
    QCOMPARE(sent.first().first().toBool(), true);
    QTRY_VERIFY(iSim.Log().contains("job-result ABC123 12 error 20004 " + job.iUrl.toUtf8() + "\n"));

    // Another device's result, a document that is none, and a GET are refused.
    const QByteArray other = JobResultPost::Document(QStringLiteral("OTHER1"), job);
    QCOMPARE(iSim.Post(QStringLiteral("/ods/ABC123/jobresult?api=1.0"), other).status, 400);
    QCOMPARE(iSim.Post(QStringLiteral("/ods/ABC123/jobresult?api=1.0"), "<jobresult/>").status, 400);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/jobresult?api=1.0")).status, 405);
}

void SimServicesTest::faults_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("times"); // 0: until cleared
    QTest::newRow("503 on new items") << "/newitems/ABC123?format=count" << QByteArray(R"({"status": 503})")
                                      << 503 << int(QNetworkReply::ServiceUnavailableError) << 1;
    QTest::newRow("prefix") << "/ods/ABC123/peek?api=1.0" << QByteArray(R"({"status": 500})") << 500
                            << int(QNetworkReply::InternalServerError) << 1;
    // Kept until cleared: the client sends the request once more on a new connection.
    QTest::newRow("drop the feed") << "/config/feed.xml" << QByteArray(R"({"action": "drop"})") << 0
                                   << int(QNetworkReply::RemoteHostClosedError) << 0;
}

void SimServicesTest::faults()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, fault);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(int, times);
    const QString route = path.left(path.indexOf(QLatin1Char('?')));
    const QString key = QTest::currentDataTag() == QByteArray("prefix") ? QStringLiteral("/ods/*") : route;
    QJsonObject body = QJsonDocument::fromJson(fault).object();
    body.insert(QStringLiteral("path"), key);
    if (times > 0)
        body.insert(QStringLiteral("times"), times);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"), QJsonDocument(body).toJson()).status, 200);

    const auto failed = iSim.Get(path);
    QCOMPARE(failed.status, status);
    QCOMPARE(int(failed.error), error);
    QVERIFY(failed.body.size() <= 1000);
    // The log comes through a pipe of its own, maybe after the answer.
    QTRY_VERIFY(iSim.Log().contains("fault " + route.toUtf8()));
    // Used up or cleared, the route answers for itself again.
    if (times == 0)
        QCOMPARE(iSim.Post(QStringLiteral("/_control/clear"), QByteArray()).status, 200);
    const auto next = iSim.Get(path);
    QCOMPARE(int(next.error), int(QNetworkReply::NoError));
    QVERIFY(next.status == 200);
}

void SimServicesTest::truncateCutsTheBodyAndCloses()
{
    // Read off the wire: whether an HTTP client reports a cut body as an error
    // or as a short success depends on when it notices the close.
    const QByteArray fault = R"({"path": "/maps/europe.pkg", "action": "truncate", "bytes": 1000})";
    const int before = iSim.LogCount("fault /maps/europe.pkg truncate");
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"), fault).status, 200);
    // Kept until cleared: a client may well ask for a cut answer again.
    for (int round = 0; round < 2; ++round) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, iSim.Port());
        QVERIFY(socket.waitForConnected());
        socket.write("GET /maps/europe.pkg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray received;
        while (socket.waitForReadyRead(10000))
            received += socket.readAll();
        received += socket.readAll();
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        const qsizetype end = received.indexOf("\r\n\r\n");
        QVERIFY(end > 0);
        QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(received.left(end + 2).contains("\r\nContent-Length: 300000\r\n"));
        QCOMPARE(received.size() - (end + 4), 1000);
    }
    QTRY_COMPARE(iSim.LogCount("fault /maps/europe.pkg truncate"), before + 2);

    QCOMPARE(iSim.Post(QStringLiteral("/_control/clear"), QByteArray()).status, 200);
    const auto whole = iSim.Get(QStringLiteral("/maps/europe.pkg"));
    QCOMPARE(int(whole.error), int(QNetworkReply::NoError));
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body.size(), 300000);
}

void SimServicesTest::stallKeepsTheAnswerBack()
{
    QCOMPARE(
        iSim.Post(QStringLiteral("/_control/fault"), R"({"path": "/ods/ABC123/peek", "action": "stall"})")
            .status,
        200);
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, iSim.Port());
    QVERIFY(stalled.waitForConnected());
    stalled.write("GET /ods/ABC123/peek?api=1.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(iSim.Log().contains("fault /ods/ABC123/peek stall"));
    // Other requests are answered; the stalled one still has nothing.
    QCOMPARE(iSim.Get(QStringLiteral("/")).status, 200);
    QCoreApplication::processEvents();
    QCOMPARE(stalled.bytesAvailable(), 0);
    QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);

    QCOMPARE(iSim.Post(QStringLiteral("/_control/clear"), QByteArray()).status, 200);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0")).status, 200);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"), R"({"path": "/x", "action": "sing"})").status, 400);
}

void SimServicesTest::endlessAndMuteAnswersNeverEnd()
{
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"),
                       R"({"path": "/config/feed.xml", "action": "endless", "length": 2600000000})")
                 .status,
             200);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"), R"({"path": "/ods/ABC123/peek", "action": "mute"})")
                 .status,
             200);
    const auto open = [this](const QByteArray& target) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, iSim.Port());
        if (socket->waitForConnected())
            socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return socket;
    };
    // Far more than the feed would ever be, and still going, under the length it claims.
    auto endless = open("/config/feed.xml");
    QByteArray received;
    while (received.size() < 4 * 1024 * 1024 && endless->waitForReadyRead(5000))
        received += endless->readAll();
    QVERIFY(received.startsWith("HTTP/1.1 200"));
    QVERIFY(received.contains("Content-Length: 2600000000\r\n"));
    QVERIFY(received.size() >= 4 * 1024 * 1024);
    QCOMPARE(endless->state(), QAbstractSocket::ConnectedState);
    endless.reset();

    // The headers, and then not a byte more.
    auto mute = open("/ods/ABC123/peek?api=1.0");
    QByteArray head;
    while (!head.contains("\r\n\r\n") && mute->waitForReadyRead(5000))
        head += mute->readAll();
    QVERIFY(head.startsWith("HTTP/1.1 200"));
    QVERIFY(head.endsWith("\r\n\r\n"));
    QVERIFY(!mute->waitForReadyRead(300));
    QCOMPARE(mute->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/clear"), QByteArray()).status, 200);
}

void SimServicesTest::holdAnswersWhenReleased()
{
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"),
                       R"({"path": "/voices/en_GB.voice", "action": "hold", "times": 1})")
                 .status,
             200);
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, iSim.Port());
    QVERIFY(held.waitForConnected());
    held.write("GET /voices/en_GB.voice HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(iSim.Log().contains("fault /voices/en_GB.voice hold"));
    QCOMPARE(iSim.Get(QStringLiteral("/")).status, 200);
    QCoreApplication::processEvents();
    QCOMPARE(held.bytesAvailable(), 0);

    // Releasing another path leaves it held; its own prefix lets it go.
    QCOMPARE(iSim.Post(QStringLiteral("/_control/release"), R"({"path": "/maps/"})").status, 200);
    QTRY_COMPARE(iSim.LogCount("released 0"), 1);
    QCOMPARE(iSim.Post(QStringLiteral("/_control/release"), R"({"path": "/voices/"})").status, 200);
    QTRY_COMPARE(iSim.LogCount("released 1"), 1);
    QByteArray answer;
    QTRY_VERIFY((answer += held.readAll()).size() >= 5000);
    QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(answer.contains("Content-Length: 5000\r\n"));
}

void SimServicesTest::bodyFaultAnswersAnotherText()
{
    const QString md5 = QStringLiteral("/maps/europe.pkg.md5");
    const QByteArray right = iSim.Get(md5).body;
    QCOMPARE(right.size(), 32);
    const QByteArray wrong(32, '0');
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"),
                       R"({"path": "/maps/europe.pkg.md5", "action": "body", "body": ")" + wrong +
                           R"(", "times": 2})")
                 .status,
             200);
    for (int i = 0; i < 2; ++i) {
        const auto answer = iSim.Get(md5);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, wrong);
    }
    QTRY_VERIFY(iSim.Log().contains("fault /maps/europe.pkg.md5 body"));
    QCOMPARE(iSim.Get(md5).body, right);
    // Without the text there is nothing to answer.
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"), R"({"path": "/x", "action": "body"})").status, 400);
}

void SimServicesTest::slowAnswerIsPacedAndCutWhenOffline()
{
    QCOMPARE(iSim.Post(QStringLiteral("/_control/fault"),
                       R"({"path": "/maps/europe.pkg", "action": "slow", "rate": 20000, "times": 1})")
                 .status,
             200);
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, iSim.Port());
    QVERIFY(slow.waitForConnected());
    slow.write("GET /maps/europe.pkg HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1000-\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += slow.readAll()).size() > 2000);
    QVERIFY(answer.startsWith("HTTP/1.1 206"));
    QTRY_VERIFY(iSim.Log().contains("fault /maps/europe.pkg slow"));
    QTRY_VERIFY(iSim.Log().contains("range /maps/europe.pkg bytes=1000-"));
    // At 20 kB/s the rest of the 300 kB file is still on its way when the
    // line goes down, and the answer stops where it stood.
    iSim.Signal(SIGUSR1);
    QTRY_COMPARE(slow.state(), QAbstractSocket::UnconnectedState);
    answer += slow.readAll();
    QVERIFY2(answer.size() < 200000, QByteArray::number(answer.size()).constData());
    iSim.Signal(SIGUSR2);
    QTRY_COMPARE(iSim.Get(QStringLiteral("/maps/europe.pkg")).body.size(), 300000);
}

void SimServicesTest::offlineRefusesConnections_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("control request") << false;
    QTest::newRow("signal") << true;
}

void SimServicesTest::offlineRefusesConnections()
{
    QFETCH(bool, bySignal);
    QCOMPARE(iSim.Get(QStringLiteral("/")).status, 200); // a connection to keep alive
    const int offline = iSim.LogCount("offline");
    if (bySignal)
        iSim.Signal(SIGUSR1);
    else
        QCOMPARE(iSim.Post(QStringLiteral("/_control/offline"), QByteArray()).status, 200);
    QTRY_COMPARE(iSim.LogCount("offline"), offline + 1);
    QCOMPARE(int(iSim.Get(QStringLiteral("/")).error), int(QNetworkReply::ConnectionRefusedError));

    const int online = iSim.LogCount("online");
    iSim.Signal(SIGUSR2);
    QTRY_COMPARE(iSim.LogCount("online"), online + 1);
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0")).status, 200);
}

void SimServicesTest::reloadRereadsTheScenario()
{
    WriteScenario({{QStringLiteral("devices"),
                    QJsonObject{{QStringLiteral("ABC123"), QJsonObject{{QStringLiteral("newItems"), 7}}}}}});
    QCOMPARE(iSim.Post(QStringLiteral("/_control/reload"), QByteArray()).status, 200);
    QVERIFY(iSim.Get(QStringLiteral("/newitems/ABC123?format=count")).body.contains(">7</os:totalResults>"));
    QCOMPARE(iSim.Get(QStringLiteral("/ods/ABC123/peek?api=1.0")).status, 204);

    // A scenario file's faults, re-read on SIGHUP.
    WriteScenario({{QStringLiteral("faults"), QJsonObject{{QStringLiteral("/newitems/*"),
                                                           QJsonObject{{QStringLiteral("status"), 503}}}}}});
    const int reloaded = iSim.LogCount("reloaded");
    iSim.Signal(SIGHUP);
    QTRY_COMPARE(iSim.LogCount("reloaded"), reloaded + 1);
    QCOMPARE(iSim.Get(QStringLiteral("/newitems/ABC123?format=count")).status, 503);

    // A broken file keeps what was in effect.
    QFile file(iDir.filePath(QStringLiteral("scenario.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ broken");
    file.close();
    const auto refused = iSim.Post(QStringLiteral("/_control/reload"), QByteArray());
    QCOMPARE(refused.status, 400);
    QTRY_VERIFY(iSim.Log().contains("reload failed: "));
    QCOMPARE(iSim.Get(QStringLiteral("/newitems/ABC123?format=count")).status, 503);

    WriteScenario();
    QCOMPARE(iSim.Post(QStringLiteral("/_control/reload"), QByteArray()).status, 200);
}

void SimServicesTest::onlyRootStillServesAFolder()
{
    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("europe-map.pkg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'm'));
    file.close();
    SimServicesProcess plain;
    QVERIFY(
        plain.Start({QStringLiteral("--root"), root.path(), QStringLiteral("--port"), QStringLiteral("0")}));
    QCOMPARE(plain.Get(QStringLiteral("/europe-map.pkg")).body.size(), 5000);
    QVERIFY(plain.Log().contains("\nGET /europe-map.pkg\n"));
    QCOMPARE(plain.Get(QStringLiteral("/europe-map.pkg.md5")).body,
             QCryptographicHash::hash(QByteArray(5000, 'm'), QCryptographicHash::Md5).toHex());
    QCOMPARE(plain.Get(QStringLiteral("/")).status, 200);
}

QTEST_GUILESS_MAIN(SimServicesTest)
#include "SimServicesTest.moc"
