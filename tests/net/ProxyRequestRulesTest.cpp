#include "ProxyRequestRules.h"

#include "AppleITunesUrlRewriteFilter.h"
#include "ChunkedBodyScanner.h"
#include "IniFile.h"
#include "LocalProxySettings.h"
#include "ProxyChain.h"
#include "ProxyChannel.h"
#include "ProxyRequest.h"
#include "RepairIncorrectRescueUrlFilter.h"
#include "SystemConfig.h"

#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

using Range = ProxyRequestRules::ByteRange;
using Verdict = ProxyRequestRules::ConnectVerdict;

Q_DECLARE_METATYPE(Verdict)

class TestProxyRequestRules : public QObject
{
    Q_OBJECT

private slots:
    void requestLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::newRow("absolute") << QByteArray("GET http://a.test/x HTTP/1.1") << true;
        QTest::newRow("connect") << QByteArray("CONNECT a.test:443 HTTP/1.0") << true;
        QTest::newRow("garbage") << QByteArray("GARBAGE") << false;
        QTest::newRow("no target") << QByteArray("GET  HTTP/1.1") << false;
        QTest::newRow("http 2") << QByteArray("GET / HTTP/2.0") << false;
        QTest::newRow("space in target") << QByteArray("GET /a b HTTP/1.1") << false;
        QTest::newRow("control in method") << QByteArray("G\x01T / HTTP/1.1") << false;
        QTest::newRow("trailing text") << QByteArray("GET / HTTP/1.1x") << false;
    }
    void requestLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QCOMPARE(ProxyRequestRules::IsRequestLine(line), valid);
    }

    void forwardableTarget_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("http") << QByteArray("http://maps.test/a") << true;
        QTest::newRow("http upper case") << QByteArray("HTTP://maps.test/a") << true;
        QTest::newRow("path for the host header") << QByteArray("/a?u=http://x/") << true;
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << false;
        QTest::newRow("data") << QByteArray("data:text/plain,secret") << false;
        QTest::newRow("https without connect") << QByteArray("https://maps.test/a") << false;
        QTest::newRow("ftp") << QByteArray("ftp://maps.test/a") << false;
        QTest::newRow("scheme only") << QByteArray("http://") << false;
        QTest::newRow("relative") << QByteArray("etc/passwd") << false;
    }
    void forwardableTarget()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, forwarded);
        QCOMPARE(ProxyRequestRules::IsForwardableTarget(target), forwarded);
    }

    void hostAndPort_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("portRequired");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host") << QByteArray("Maps.Test") << false << true << "maps.test" << 80;
        QTest::newRow("host and port") << QByteArray("maps.test:8080") << true << true << "maps.test" << 8080;
        QTest::newRow("v6 and port") << QByteArray("[::1]:443") << true << true << "::1" << 443;
        QTest::newRow("port missing") << QByteArray("maps.test") << true << false << "" << 0;
        QTest::newRow("port not a number") << QByteArray("maps.test:x") << false << false << "" << 0;
        QTest::newRow("port out of range") << QByteArray("maps.test:65536") << false << false << "" << 0;
        QTest::newRow("space before the port") << QByteArray("maps.test: 3") << false << false << "" << 0;
        QTest::newRow("no host") << QByteArray(":80") << false << false << "" << 0;
        // It would end or split the request line the host is written into.
        QTest::newRow("carriage return in the host") << QByteArray("h:81\r\x0b"
                                                                   "content-length:3")
                                                     << false << false << "" << 0;
        QTest::newRow("space in the host") << QByteArray("a b:80") << false << false << "" << 0;
        QTest::newRow("delete in the host") << QByteArray("a\x7f"
                                                          "b")
                                            << false << false << "" << 0;
    }
    void hostAndPort()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, portRequired);
        QString host;
        quint16 port = 80;
        QTEST(ProxyRequestRules::SplitHostPort(text, host, port, portRequired), "ok");
        QFETCH(bool, ok);
        if (ok) {
            QTEST(host, "host");
            QTEST(int(port), "port");
        }
    }

    void requestHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("rewritten"); // the head after the filters
        const QByteArray plain = "GET http://h/a HTTP/1.1\r\nRange: bytes=1-2\r\n\r\nbody";
        QTest::newRow("absolute target and range")
            << plain << true << QByteArray("http://h/a") << QByteArray("bytes=1-2") << plain;
        QTest::newRow("incomplete") << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n") << false << QByteArray()
                                    << QByteArray() << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n");
        // The version follows the target: the target is not the rest of the head.
        QTest::newRow("target that starts like a version")
            << QByteArray("P HTTP/1.T HTTP/1.1\r\nX: a://b./c\r\n\r\n") << true << QByteArray("HTTP/1.T")
            << QByteArray() << QByteArray("P HTTP/1.T HTTP/1.1\r\nX: a://b./c\r\n\r\n");
        // The other lines follow the new host; the new target stays as the filter made it.
        QTest::newRow("new host in the other lines")
            << QByteArray(
                   "GET http://types.test/devicetypes/GX/a?from=types.test HTTP/1.1\r\nHost: types.test\r\n"
                   "Referer: http://types.test/\r\n\r\n")
            << true << QByteArray("http://packs.test/restore/GX?from=types.test") << QByteArray()
            << QByteArray("GET http://packs.test/restore/GX?from=types.test HTTP/1.1\r\nHost: packs.test\r\n"
                          "Referer: http://packs.test/\r\n\r\n");
    }
    void requestHead()
    {
        QFETCH(QByteArray, head);
        AppleITunesUrlRewriteFilter dots;
        RepairIncorrectRescueUrlFilter repair("http://types.test/devicetypes/", "http://packs.test/restore/");
        QByteArray method, target, range;
        QTEST(ProxyChannel::ReadRequestHead(head, {&dots, &repair}, method, target, range), "complete");
        QTEST(target, "target");
        QTEST(range, "range");
        QTEST(head, "rewritten");
    }

    void forwardedRequest()
    {
        ProxyChain chained(QStringLiteral("127.0.0.1"), 3128);
        chained.SetMethod(ProxyChain::Manual);
        const QByteArray head = "POST /up HTTP/1.1\r\nHost: h:81\r\nConnection: keep-alive\r\n\r\nbody";
        const std::optional<ProxyRequest::Plan> direct = ProxyRequest::PlanFor(head, ProxyChain());
        QVERIFY(direct);
        QCOMPARE(direct->host, QStringLiteral("h"));
        QCOMPARE(direct->port, 81);
        QCOMPARE(direct->text, QByteArray("POST /up HTTP/1.1\r\nhost: h:81\r\n\r\n"));
        QCOMPARE(direct->body, QByteArray("body"));
        const std::optional<ProxyRequest::Plan> viaProxy = ProxyRequest::PlanFor(head, chained);
        QVERIFY(viaProxy);
        QCOMPARE(viaProxy->port, 3128);
        QVERIFY(viaProxy->text.startsWith("POST http://h:81/up HTTP/1.1\r\n"));

        const std::optional<ProxyRequest::Plan> v6 =
            ProxyRequest::PlanFor("GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", chained);
        QVERIFY(v6);
        QVERIFY2(v6->text.startsWith("GET http://[::1]:8080/a HTTP/1.1\r\n"), v6->text.constData());

        // A host the request line can't hold is no target.
        QVERIFY(!ProxyRequest::PlanFor("PUT /a HTTP/1.1\r\nHost: h:81\r\x0b"
                                       "Content-Length: 3\r\n\r\n",
                                       chained));
    }

    void connectTarget_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("allowed") << "maps.test" << 443 << Verdict::Allowed;
        QTest::newRow("public address") << "192.0.2.7" << 443 << Verdict::Allowed;
        QTest::newRow("port not allowed") << "maps.test" << 22 << Verdict::PortNotAllowed;
        QTest::newRow("loopback v4") << "127.0.0.1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("loopback elsewhere in 127/8") << "127.3.2.1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("loopback v6") << "::1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("localhost") << "LocalHost." << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("below localhost") << "db.localhost" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("link-local v4") << "169.254.1.1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("link-local v6") << "fe80::1" << 443 << Verdict::AddressNotAllowed;
        QTest::newRow("any address") << "0.0.0.0" << 443 << Verdict::AddressNotAllowed;
    }
    void connectTarget()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(Verdict, verdict);
        QCOMPARE(ProxyRequestRules::CheckConnectTarget(host, static_cast<quint16>(port), {443, 8443}),
                 verdict);
    }

    void connectPortsSetting()
    {
        QCOMPARE(ProxyRequestRules::ParseConnectPorts(QStringLiteral("443, 8443 x 0 70000 443")),
                 QList<quint16>({443, 8443}));
        LocalProxySettings defaults;
        QCOMPARE(defaults.connectPorts, QList<quint16>({443}));
        QCOMPARE(defaults.maxClientConnections, 512);
        IniFile ini;
        ini.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("ConnectPorts"), QStringLiteral("563"));
        ini.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("MaxClientConnections"),
                        QStringLiteral("40"));
        LocalProxySettings set;
        set.ReadFrom(ini);
        QCOMPARE(set.connectPorts, QList<quint16>({563}));
        QCOMPARE(set.maxClientConnections, 40);
    }

    // A settings file rewritten with the same length, at once and again and
    // again, keeps its size and often its time stamp: the rule must follow
    // what the file says every time.
    void peerRuleFollowsEveryRewrite()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SystemConfig::SetTestPath(folder.path());
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Resources")));
        const QString path = SystemConfig::GetApplicationIniPath();
        int stale = 0;
        for (int round = 0; round < 1000; ++round) {
            const quint16 port = quint16(10000 + round);
            IniFile ini;
            ini.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("AllowedHosts"),
                            QStringLiteral("127.0.0.1:%1").arg(port));
            QVERIFY(ini.WriteFile(path));
            const PeerAddressRule rule = LocalProxySettings::CurrentPeerRule();
            if (!rule.IsConfigured(QStringLiteral("127.0.0.1"), port) ||
                rule.IsConfigured(QStringLiteral("127.0.0.1"), quint16(port - 1)))
                ++stale;
        }
        QCOMPARE(stale, 0);
        SystemConfig::SetTestPath(QString());
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("conflicting");
        QTest::addColumn<qint64>("bodyLength");
        QTest::newRow("none") << QByteArray("Host: a") << false << qint64(0);
        QTest::newRow("length") << QByteArray("content-length: 12") << false << qint64(12);
        QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked") << false << qint64(-1);
        QTest::newRow("length and encoding")
            << QByteArray("Content-Length: 5\r\nTransfer-Encoding: chunked") << true << qint64(-1);
        QTest::newRow("encoding and length, any case")
            << QByteArray("TRANSFER-ENCODING: chunked\r\ncontent-LENGTH: 5") << true << qint64(-1);
        QTest::newRow("two lengths that differ")
            << QByteArray("Content-Length: 5\r\nContent-Length: 6") << true << qint64(5);
        QTest::newRow("two lengths that agree")
            << QByteArray("Content-Length: 5\r\nContent-Length: 5") << false << qint64(5);
        QTest::newRow("length not a number") << QByteArray("Content-Length: -5") << true << qint64(0);
        QTest::newRow("codings ending in chunked")
            << QByteArray("Transfer-Encoding: gzip, Chunked") << false << qint64(-1);
        QTest::newRow("codings not ending in chunked")
            << QByteArray("Transfer-Encoding: chunked, gzip") << true << qint64(-1);
    }
    void framing()
    {
        QFETCH(QByteArray, headers);
        QFETCH(bool, conflicting);
        QFETCH(qint64, bodyLength);
        const QByteArray head = "POST http://a.test/ HTTP/1.1\r\n" + headers + "\r\n\r\n";
        QCOMPARE(ProxyRequestRules::HasConflictingFraming(head), conflicting);
        QCOMPARE(ProxyRequestRules::BodyLength(head), bodyLength);
    }

    void range_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        // A file of 3000 bytes.
        QTest::newRow("no header") << QByteArray() << int(Range::Whole) << qint64(0) << qint64(-1);
        QTest::newRow("from a start")
            << QByteArray("bytes=1000-") << int(Range::Partial) << qint64(1000) << qint64(2999);
        QTest::newRow("start and end")
            << QByteArray("bytes=10-19") << int(Range::Partial) << qint64(10) << qint64(19);
        QTest::newRow("end clamped") << QByteArray("bytes=2990-9999") << int(Range::Partial) << qint64(2990)
                                     << qint64(2999);
        QTest::newRow("suffix") << QByteArray("bytes=-500") << int(Range::Partial) << qint64(2500)
                                << qint64(2999);
        QTest::newRow("suffix longer than the file")
            << QByteArray("bytes=-5000") << int(Range::Partial) << qint64(0) << qint64(2999);
        QTest::newRow("single byte at the end")
            << QByteArray("bytes=2999-2999") << int(Range::Partial) << qint64(2999) << qint64(2999);
        QTest::newRow("start past the end")
            << QByteArray("bytes=5000-") << int(Range::Unsatisfiable) << qint64(0) << qint64(-1);
        QTest::newRow("start at the size")
            << QByteArray("bytes=3000-3001") << int(Range::Unsatisfiable) << qint64(0) << qint64(-1);
        QTest::newRow("empty suffix")
            << QByteArray("bytes=-0") << int(Range::Unsatisfiable) << qint64(0) << qint64(-1);
        QTest::newRow("several ranges")
            << QByteArray("bytes=0-1,5-6") << int(Range::Whole) << qint64(0) << qint64(-1);
        QTest::newRow("end before start")
            << QByteArray("bytes=20-10") << int(Range::Unsatisfiable) << qint64(0) << qint64(-1);
        QTest::newRow("other unit") << QByteArray("items=0-1") << int(Range::Whole) << qint64(0)
                                    << qint64(-1);
        QTest::newRow("not a number")
            << QByteArray("bytes=x-") << int(Range::Whole) << qint64(0) << qint64(-1);
        QTest::newRow("negative start")
            << QByteArray("bytes=--5") << int(Range::Whole) << qint64(0) << qint64(-1);
    }
    void range()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const Range range = ProxyRequestRules::ResolveRange(value, 3000);
        QCOMPARE(int(range.kind), kind);
        if (range.kind == Range::Partial) {
            QCOMPARE(range.first, first);
            QCOMPARE(range.last, last);
        }
    }

    void chunkedBodyEnd_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("length"); // -1: the end is not found
        QTest::addColumn<bool>("failed");
        const QByteArray next = "GET /next HTTP/1.1\r\n\r\n";
        QTest::newRow("one chunk") << QByteArray("5\r\nhello\r\n0\r\n\r\n") + next << qint64(15) << false;
        QTest::newRow("two chunks, hex size and extension")
            << QByteArray("a;x=1\r\n0123456789\r\n1\r\n!\r\n0\r\n\r\n") + next << qint64(30) << false;
        QTest::newRow("trailer") << QByteArray("1\r\nx\r\n0\r\nX-Sum: 1\r\n\r\n") + next << qint64(21)
                                 << false;
        QTest::newRow("bare line feeds") << QByteArray("1\nx\r\n0\n\n") + next << qint64(8) << false;
        QTest::newRow("data holding what looks like an end")
            << QByteArray("5\r\n0\r\n\r\n\r\n0\r\n\r\n") + next << qint64(15) << false;
        QTest::newRow("not yet ended") << QByteArray("5\r\nhel") << qint64(-1) << false;
        QTest::newRow("size not hex") << QByteArray("zz\r\nhello\r\n0\r\n\r\n") << qint64(-1) << true;
        QTest::newRow("no line end after the data")
            << QByteArray("2\r\nhello\r\n0\r\n\r\n") << qint64(-1) << true;
    }
    void chunkedBodyEnd()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, length);
        QFETCH(bool, failed);
        // Byte by byte and all at once must agree.
        for (const int step : {1, 3, int(body.size())}) {
            ChunkedBodyScanner scanner;
            qint64 taken = 0;
            for (qsizetype at = 0; at < body.size() && !scanner.IsDone(); at += step)
                taken += scanner.Scan(body.mid(at, step));
            QCOMPARE(scanner.Failed(), failed);
            QCOMPARE(scanner.IsDone(), length >= 0);
            if (length >= 0)
                QCOMPARE(taken, length);
            else
                QCOMPARE(taken, qint64(body.size()));
        }
    }

    void rangeOfAnEmptyFile()
    {
        QCOMPARE(int(ProxyRequestRules::ResolveRange("bytes=0-", 0).kind), int(Range::Unsatisfiable));
        QCOMPARE(int(ProxyRequestRules::ResolveRange("bytes=-1", 0).kind), int(Range::Unsatisfiable));
    }

    void requestAtTheCheckedAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("no port") << "http://maps.test/a/b?c=d#e"
                                 << "198.51.100.7"
                                 << "http://198.51.100.7/a/b?c=d#e" << QByteArray("maps.test");
        QTest::newRow("port") << "http://maps.test:8080/a"
                              << "198.51.100.7"
                              << "http://198.51.100.7:8080/a" << QByteArray("maps.test:8080");
        QTest::newRow("the default port named") << "http://maps.test:80/"
                                                << "198.51.100.7"
                                                << "http://198.51.100.7:80/" << QByteArray("maps.test:80");
        QTest::newRow("https, IPv6 address")
            << "https://maps.test:8443/a"
            << "2001:db8::1"
            << "https://[2001:db8::1]:8443/a" << QByteArray("maps.test:8443");
        QTest::newRow("international name") << QStringLiteral(u"http://b\u00fccher.test/") << "198.51.100.7"
                                            << "http://198.51.100.7/" << QByteArray("xn--bcher-kva.test");
        QTest::newRow("IPv6 host") << "http://[2001:db8::2]:81/"
                                   << "2001:db8::2"
                                   << "http://[2001:db8::2]:81/" << QByteArray("[2001:db8::2]:81");
    }
    void requestAtTheCheckedAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QFETCH(QString, sent);
        QFETCH(QByteArray, host);
        const ProxyRequestRules::CheckedTarget target =
            ProxyRequestRules::AtCheckedAddress(QUrl(url), QHostAddress(address));
        QCOMPARE(target.url.toString(), sent);
        QCOMPARE(target.hostHeader, host);
    }
};

QTEST_GUILESS_MAIN(TestProxyRequestRules)
#include "ProxyRequestRulesTest.moc"
