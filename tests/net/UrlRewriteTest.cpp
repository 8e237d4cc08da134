#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "DownloadFileCache.h"
#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "ProxyChannel.h"
#include "RelayAgent.h"
#include "RepairIncorrectRescueUrlFilter.h"
#include "SystemConfig.h"
#include "proxysupport/CacheFixture.h"
#include "proxysupport/TestDeviceClient.h"
#include "proxysupport/TestOriginServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QByteArray kDeviceTypes = "http://devicetypes.test/devicetypes/";
const QByteArray kRescue = "http://packages.test/csl/packages/restore/";

QByteArray Apply(const IUrlRewriteFilter& filter, const QByteArray& url, bool& changed)
{
    QByteArray out = "stale";
    changed = filter.Rewrite(url, out);
    return out;
}

// Accepts connections as channels with filters, as the relay makes them.
class FilteringListener : public QTcpServer
{
public:
    FilteringListener(DownloadFileCache* cache, const QList<IUrlRewriteFilter*>& filters)
        : iCache(cache), iFilters(filters)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* channel = new ProxyChannel(0, 0, iCache, ProxyChain(), iFilters, this);
        channel->setSocketDescriptor(descriptor);
    }

private:
    DownloadFileCache* iCache;
    QList<IUrlRewriteFilter*> iFilters;
};

} // namespace

class TestUrlRewrite : public QObject
{
    Q_OBJECT

private slots:
    void appendsMuidToRescueUrls_data();
    void appendsMuidToRescueUrls();
    void dropsTrailingDotOfHost_data();
    void dropsTrailingDotOfHost();
    void repairsRescueUrls_data();
    void repairsRescueUrls();
    void clonesBehaveAsTheOriginal();
    void prefixesComeFromSettings();

    void channelRewritesRequestBeforeLookingItUp();
    void channelRewritesHostHeaderOfForwardedRequest();
};

void TestUrlRewrite::appendsMuidToRescueUrls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("changed");
    QTest::newRow("no query") << kRescue + "X1" << kRescue + "X1?muid=ABC" << true;
    QTest::newRow("query after restore") << kRescue + "X1?lang=en" << kRescue + "X1?lang=en&muid=ABC" << true;
    QTest::newRow("question mark only before restore")
        << QByteArray("http://h.test/a?b/restore/X") << QByteArray("http://h.test/a?b/restore/X?muid=ABC")
        << true;
    QTest::newRow("already has muid") << kRescue + "X1?muid=Z" << kRescue + "X1?muid=Z" << false;
    QTest::newRow("muid anywhere") << QByteArray("http://muid.test/restore/X")
                                   << QByteArray("http://muid.test/restore/X") << false;
    QTest::newRow("upper-case MUID is another word")
        << kRescue + "X1?MUID=Z" << kRescue + "X1?MUID=Z&muid=ABC" << true;
    QTest::newRow("not a rescue URL")
        << QByteArray("http://h.test/maps/x") << QByteArray("http://h.test/maps/x") << false;
}

void TestUrlRewrite::appendsMuidToRescueUrls()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, expected);
    QFETCH(bool, changed);
    bool didChange = false;
    QCOMPARE(Apply(AppendMuidToRescuePackUrlFilter(QStringLiteral("ABC")), url, didChange), expected);
    QCOMPARE(didChange, changed);
}

void TestUrlRewrite::dropsTrailingDotOfHost_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("changed");
    QTest::newRow("host followed by a path")
        << QByteArray("http://store.test./a/b") << QByteArray("http://store.test/a/b") << true;
    QTest::newRow("every occurrence of the host")
        << QByteArray("http://store.test./a?next=store.test./b")
        << QByteArray("http://store.test/a?next=store.test/b") << true;
    QTest::newRow("URL ends with the dotted host")
        << QByteArray("http://store.test.") << QByteArray("http://store.test") << true;
    QTest::newRow("host without trailing dot")
        << QByteArray("http://store.test/a./b") << QByteArray("http://store.test/a./b") << false;
    QTest::newRow("path ends with a dot")
        << QByteArray("http://store.test/file.") << QByteArray("http://store.test/file.") << false;
    QTest::newRow("no scheme") << QByteArray("store.test./a") << QByteArray("store.test./a") << false;
    QTest::newRow("nothing to do") << QByteArray("http://store.test/a") << QByteArray("http://store.test/a")
                                   << false;
}

void TestUrlRewrite::dropsTrailingDotOfHost()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, expected);
    QFETCH(bool, changed);
    bool didChange = false;
    QCOMPARE(Apply(AppleITunesUrlRewriteFilter(), url, didChange), expected);
    QCOMPARE(didChange, changed);
}

void TestUrlRewrite::repairsRescueUrls_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("changed");
    QTest::newRow("keeps the query, drops the rest of the path")
        << kDeviceTypes + "GX42/rescue/pack.xml?lang=de&v=2" << kRescue + "GX42?lang=de&v=2" << true;
    QTest::newRow("no query") << kDeviceTypes + "GX42/rescue" << kRescue + "GX42" << true;
    QTest::newRow("no slash after the segment") << kDeviceTypes + "GX42?x=1" << kRescue << true;
    QTest::newRow("another service") << QByteArray("http://other.test/devicetypes/GX42/")
                                     << QByteArray("http://other.test/devicetypes/GX42/") << false;
}

void TestUrlRewrite::repairsRescueUrls()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, expected);
    QFETCH(bool, changed);
    bool didChange = false;
    QCOMPARE(Apply(RepairIncorrectRescueUrlFilter(kDeviceTypes, kRescue), url, didChange), expected);
    QCOMPARE(didChange, changed);
}

void TestUrlRewrite::clonesBehaveAsTheOriginal()
{
    const AppendMuidToRescuePackUrlFilter append(QStringLiteral("M1"));
    const RepairIncorrectRescueUrlFilter repair(kDeviceTypes, kRescue);
    std::unique_ptr<IUrlRewriteFilter> appendClone(append.Clone());
    std::unique_ptr<IUrlRewriteFilter> repairClone(repair.Clone());
    bool changed = false;
    QCOMPARE(Apply(*appendClone, kRescue + "A", changed), kRescue + "A?muid=M1");
    QCOMPARE(Apply(*repairClone, kDeviceTypes + "A/b", changed), kRescue + "A");
}

void TestUrlRewrite::prefixesComeFromSettings()
{
    RepairIncorrectRescueUrlFilter filter(RepairIncorrectRescueUrlFilter::kDefaultDeviceTypePrefix,
                                          RepairIncorrectRescueUrlFilter::kDefaultRescuePackagePrefix);
    IniFile settings;
    settings.SetKeyValue(QStringLiteral("UrlRewrite"), QStringLiteral("DeviceTypePrefix"),
                         QStringLiteral(" http://dt.test/devicetypes/ "));
    settings.SetKeyValue(QStringLiteral("UrlRewrite"), QStringLiteral("RescuePackagePrefix"), QString());
    filter.ReadSettings(settings);
    QCOMPARE(filter.DeviceTypePrefix(), QByteArray("http://dt.test/devicetypes/"));
    // An empty value keeps the default.
    QCOMPARE(filter.RescuePackagePrefix(),
             QByteArray(RepairIncorrectRescueUrlFilter::kDefaultRescuePackagePrefix));
}

// The device asks for a broken rescue URL; the filters, in the order the
// device manager installs them, turn it into a cached item.
void TestUrlRewrite::channelRewritesRequestBeforeLookingItUp()
{
    QTemporaryDir folder;
    const QByteArray pack = PatternBytes(5000);
    QVERIFY(WriteCacheFolder(folder.path(), {{kRescue + "GX42?lang=de&muid=UNIT7", 200, pack}}));
    NetworkAccessManager network;
    DownloadFileCache cache(network, folder.path());

    AppleITunesUrlRewriteFilter dots;
    RepairIncorrectRescueUrlFilter repair(kDeviceTypes, kRescue);
    AppendMuidToRescuePackUrlFilter muid(QStringLiteral("UNIT7"));
    TestDeviceClient device;
    FilteringListener listener(&cache, {&dots, &repair, &muid});
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    device.ConnectTo(listener.serverPort());
    device.Send(
        TestDeviceClient::Request("GET", "http://devicetypes.test./devicetypes/GX42/x/y.xml?lang=de"));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.StatusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(device.Body(), pack);
}

void TestUrlRewrite::channelRewritesHostHeaderOfForwardedRequest()
{
    TestOriginServer origin;
    QVERIFY(origin.Listen());
    // The repaired address plays one of the maker's services.
    QTemporaryDir settings;
    SystemConfig::SetTestPath(settings.path());
    QVERIFY(WriteConnectPorts(settings.path(), {origin.Port()}));
    origin.SetReply("/csl/packages/restore/GX42", {200, {}, "rescued"});
    const QByteArray port = QByteArray::number(origin.Port());
    // The broken URL names the origin as "localhost"; the repaired one as 127.0.0.1.
    RepairIncorrectRescueUrlFilter repair("http://localhost:" + port + "/devicetypes/",
                                          "http://127.0.0.1:" + port + "/csl/packages/restore/");

    FilteringListener listener(nullptr, {&repair});
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TestDeviceClient device;
    device.ConnectTo(listener.serverPort());
    device.Send(
        TestDeviceClient::Request("GET", "http://localhost:" + port + "/devicetypes/GX42/a?k=v",
                                  {"Accept-Encoding: identity", "Referer: http://localhost:" + port + "/"}));
    QTRY_VERIFY(device.HasAnswer());
    QCOMPARE(device.Body(), QByteArray("rescued"));
    QCOMPARE(origin.Requests().size(), 1);
    const QByteArray sent = origin.Requests().at(0);
    QVERIFY2(sent.startsWith("GET /csl/packages/restore/GX42?k=v HTTP/1.1\r\n"), sent.constData());
    QVERIFY(sent.contains("\r\nhost: 127.0.0.1:" + port + "\r\n"));
    QVERIFY(sent.contains("\r\nreferer: http://127.0.0.1:" + port + "/\r\n"));
}

QTEST_GUILESS_MAIN(TestUrlRewrite)
#include "UrlRewriteTest.moc"
