#include "PeerAddressRule.h"

#include "IniFile.h"

#include <QTest>

class TestPeerAddressRule : public QObject
{
    Q_OBJECT

private slots:
    void numericHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::newRow("usual") << "127.0.0.1"
                               << "127.0.0.1";
        QTest::newRow("one number") << "2130706433"
                                    << "127.0.0.1";
        QTest::newRow("octal") << "0177.0.0.1"
                               << "127.0.0.1";
        QTest::newRow("hex, two parts") << "0x7f.1"
                                        << "127.0.0.1";
        QTest::newRow("two parts") << "127.1"
                                   << "127.0.0.1";
        QTest::newRow("trailing dot") << "10.0.0.1."
                                      << "10.0.0.1";
        QTest::newRow("bracketed v6") << "[::1]"
                                      << "::1";
        QTest::newRow("mapped v6") << "::ffff:127.0.0.1"
                                   << "::ffff:127.0.0.1";
        QTest::newRow("a name") << "maps.test"
                                << "";
        QTest::newRow("a name of hex letters") << "cafe.be"
                                               << "";
        QTest::newRow("blank after a number") << "127.0.0.1 x"
                                              << "";
        QTest::newRow("too large") << "4294967296"
                                   << "";
    }
    void numericHosts()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        const QHostAddress parsed = PeerAddressRule::NumericHost(host);
        QCOMPARE(parsed.isNull() ? QString() : parsed.toString(), address);
    }

    void normalHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("normal");
        QTest::newRow("case and dot") << "Maps.Test."
                                      << "maps.test";
        QTest::newRow("blank, then dot") << "maps.test ."
                                         << "maps.test";
        QTest::newRow("dot after a non-ASCII blank") << QStringLiteral("maps.test\u0085.") << "maps.test";
        QTest::newRow("a number behind them") << "127.0.0.1 ."
                                              << "127.0.0.1";
        QTest::newRow("a number") << "0x7f.1"
                                  << "127.0.0.1";
    }
    void normalHosts()
    {
        QFETCH(QString, host);
        QFETCH(QString, normal);
        QCOMPARE(PeerAddressRule::NormalHost(host), normal);
        // Its own normal form: a second pass changes nothing.
        QCOMPARE(PeerAddressRule::NormalHost(normal), normal);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("public v4") << "93.184.216.34" << true;
        QTest::newRow("public v6") << "2a00:1450::1" << true;
        for (const char* local : {"127.0.0.1",
                                  "127.0.0.2",
                                  "0.0.0.0",
                                  "10.1.2.3",
                                  "172.16.0.1",
                                  "172.31.255.255",
                                  "192.168.1.1",
                                  "169.254.255.1",
                                  "100.64.0.1",
                                  "224.0.0.1",
                                  "255.255.255.255",
                                  "::",
                                  "::1",
                                  "::ffff:127.0.0.1",
                                  "::ffff:192.168.0.1",
                                  "::127.0.0.1",
                                  "fe80::1",
                                  "fc00::1",
                                  "fd12:3456::1",
                                  "fec0::1",
                                  "ff02::1",
                                  "64:ff9b::7f00:1",
                                  "2002:c0a8:101::1"})
            QTest::newRow(local) << local << false;
        QTest::newRow("this machine's own public address") << "198.51.100.20" << false;
        QTest::newRow("mapped form of it") << "::ffff:198.51.100.20" << false;
        QTest::newRow("a neighbour of it") << "198.51.100.21" << true;
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        const PeerAddressRule rule({},
                                   {QHostAddress(QStringLiteral("198.51.100.20")), QHostAddress::LocalHost});
        QCOMPARE(rule.IsAllowedAddress(QHostAddress(address)), allowed);
    }

    void configuredEndpoints_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // The maker's services go wherever they resolve to.
        QTest::newRow("service on loopback") << "127.0.0.1" << 8080 << "127.0.0.1" << true;
        QTest::newRow("same service as a number") << "2130706433" << 8080 << "127.0.0.1" << true;
        QTest::newRow("service under another name") << "localhost" << 8080 << "127.0.0.1" << true;
        QTest::newRow("another port of loopback") << "127.0.0.1" << 9999 << "127.0.0.1" << false;
        QTest::newRow("named service, private address") << "Feed.Zorvik.Example." << 80 << "10.0.0.5" << true;
        QTest::newRow("named service, other port") << "feed.zorvik.example" << 8443 << "10.0.0.5" << false;
        QTest::newRow("https default port") << "secure.zorvik.example" << 443 << "192.168.0.9" << true;
        QTest::newRow("extra host, any port") << "lab.local" << 1234 << "192.168.7.7" << true;
        QTest::newRow("extra host with port") << "10.9.9.9" << 81 << "10.9.9.9" << true;
        QTest::newRow("extra host, other port") << "10.9.9.9" << 82 << "10.9.9.9" << false;
        QTest::newRow("other name, public") << "maps.test" << 80 << "93.184.216.34" << true;
        QTest::newRow("other name, resolving to loopback") << "maps.test" << 80 << "127.0.0.1" << false;
        QTest::newRow("file URL is no service") << "etc" << 80 << "10.0.0.1" << false;
    }
    void configuredEndpoints()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        IniFile settings;
        settings.SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                             QStringLiteral("http://127.0.0.1:8080/config/feed.xml"));
        settings.SetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"),
                             QStringLiteral("http://feed.zorvik.example/ods"));
        settings.SetKeyValue(QStringLiteral("App"), QStringLiteral("update"),
                             QStringLiteral("https://SECURE.zorvik.example/newitems"));
        settings.SetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), QStringLiteral("3.0.0"));
        settings.SetKeyValue(QStringLiteral("App"), QStringLiteral("Other"), QStringLiteral("file:///etc/x"));
        settings.SetKeyValue(QStringLiteral("LocalProxy"), QStringLiteral("AllowedHosts"),
                             QStringLiteral("lab.local, 10.9.9.9:81 bad:port:x"));
        const PeerAddressRule rule(PeerAddressRule::ConfiguredEndpoints(settings), {});
        QCOMPARE(rule.Allows(host, static_cast<quint16>(port), QHostAddress(address)), allowed);
    }
};

QTEST_GUILESS_MAIN(TestPeerAddressRule)
#include "PeerAddressRuleTest.moc"
