#include "ProxyChain.h"

#include "FakeSecretStore.h"
#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ProxyPassword.h"
#include "ProxyRequest.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestProxyChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { NetworkAccessManager::ResetSystemConigurationSettings(); }

    void hostnameMapsLocalhostOnly_data();
    void hostnameMapsLocalhostOnly();
    void methodByNameIgnoresCaseAndUnknownNames();
    void equalityLooksAtEveryField();

    void readSettingsNeedsHostnameAndPort();
    void readSettingsFillsEveryField();
    void settingsSurviveAFileRoundTrip();
    void passwordGoesToTheSecretStoreNotTheFile();
    void plainPasswordOfAnOldFileMovesToTheStore();
    void withoutAStorePasswordLivesInMemoryOnly();
    void emptyPasswordIsForgotten();
    void passwordUnreadableAtStartSurvivesTheNextSave();

    void manualProxyIsAppliedWithLow16BitsOfPort_data();
    void manualProxyIsAppliedWithLow16BitsOfPort();
    void onlyAutoDetectAsksTheDesktop();
    void onlyAutoDetectSendsToTheDesktopsProxy_data();
    void onlyAutoDetectSendsToTheDesktopsProxy();
    void cloneCarriesTheChainAndBelongsToItsParent();
    void loopbackNeverGoesToTheDesktopsProxy();
    void localProxyTunnelsFollowTheChainNotTheSwitch_data();
    void localProxyTunnelsFollowTheChainNotTheSwitch();
};

namespace {

const QString kService = QString::fromLatin1(ProxyPassword::kServiceName);

QString FileValue(const IniFile& ini, const QString& key)
{
    QString value = "<absent>";
    ini.GetKeyValue("Proxy", key, value);
    return value;
}

ProxyChain ManualChain(const QString& host, const QString& password)
{
    ProxyChain chain;
    chain.SetHostname(host);
    chain.SetPort(3128);
    chain.SetUsername("alice");
    chain.SetPassword(password);
    chain.SetMethod(ProxyChain::Manual);
    return chain;
}

QByteArray LogText()
{
    QFile log(Logger::LoggerFileName());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

FakeSecretStore sStore;
QTemporaryDir sLogDir;

} // namespace

void TestProxyChain::initTestCase()
{
    QVERIFY(sLogDir.isValid());
    Logger::SetLoggerFileName(sLogDir.filePath("Log.txt"));
    Logger::GetInstance().SetLevel(Logger::Error | Logger::Warning | Logger::Information);
}

void TestProxyChain::init()
{
    sStore = FakeSecretStore();
    ProxyPassword::SetStoreForTesting(&sStore);
}

void TestProxyChain::hostnameMapsLocalhostOnly_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("host");
    QTest::newRow("lower") << "localhost"
                           << "127.0.0.1";
    QTest::newRow("mixed") << "LocalHost"
                           << "127.0.0.1";
    QTest::newRow("other name") << "proxy.example"
                                << "proxy.example";
    QTest::newRow("longer name") << "localhost.localdomain"
                                 << "localhost.localdomain";
}

void TestProxyChain::hostnameMapsLocalhostOnly()
{
    QFETCH(QString, given);
    QFETCH(QString, host);
    ProxyChain chain;
    chain.SetHostname(given);
    QCOMPARE(chain.Hostname(), host);
    QCOMPARE(chain.Hostdisplayname(), given);

    IniFile ini;
    chain.StoreSettings(ini);
    QString written;
    QVERIFY(ini.GetKeyValue("Proxy", "Hostname", written));
    QCOMPARE(written, given);
}

void TestProxyChain::methodByNameIgnoresCaseAndUnknownNames()
{
    ProxyChain chain;
    QCOMPARE(chain.Method(), ProxyChain::Direct);
    chain.SetMethodByName("manual");
    QCOMPARE(chain.Method(), ProxyChain::Manual);
    QCOMPARE(chain.MethodName(), QString("Manual"));
    chain.SetMethodByName("socks");
    QCOMPARE(chain.Method(), ProxyChain::Manual);
    chain.SetMethodByName("AUTODETECT");
    QCOMPARE(chain.MethodName(), QString("AutoDetect"));
    chain.SetMethodByName("automatic");
    QCOMPARE(chain.MethodName(), QString("Automatic"));
}

void TestProxyChain::equalityLooksAtEveryField()
{
    ProxyChain a;
    a.SetHostname("proxy.example");
    a.SetPort(3128);
    ProxyChain b = a;
    QVERIFY(a == b);

    b.SetPAC("http://127.0.0.1/proxy.pac");
    QVERIFY(a != b);

    // Same host for connecting, different display name.
    ProxyChain c;
    c.SetHostname("localhost");
    ProxyChain d;
    d.SetHostname("LOCALHOST");
    QCOMPARE(c.Hostname(), d.Hostname());
    QVERIFY(c != d);

    ProxyChain e = a;
    e.SetPassword("x");
    QVERIFY(a != e);
    ProxyChain f = a;
    f.SetMethod(ProxyChain::Manual);
    QVERIFY(a != f);
}

void TestProxyChain::readSettingsNeedsHostnameAndPort()
{
    ProxyChain chain;
    chain.SetHostname("before.example");
    chain.SetPort(8080);
    chain.SetMethod(ProxyChain::Manual);
    chain.SetUsername("user");
    const ProxyChain before = chain;

    IniFile noPort;
    noPort.SetKeyValue("Proxy", "Hostname", "after.example");
    noPort.SetKeyValue("Proxy", "Method", "Direct");
    chain.ReadSettings(noPort);
    QVERIFY(chain == before);

    IniFile noHost;
    noHost.SetKeyValue("Proxy", "Port", "1");
    chain.ReadSettings(noHost);
    QVERIFY(chain == before);
}

void TestProxyChain::readSettingsFillsEveryField()
{
    ProxyChain chain;
    chain.SetUsername("stale");
    chain.SetPAC("http://127.0.0.1/kept.pac");
    chain.SetMethod(ProxyChain::Manual);

    IniFile ini;
    ini.SetKeyValue("Proxy", "Hostname", "Localhost");
    ini.SetKeyValue("Proxy", "Port", "not a number");
    ini.SetKeyValue("Proxy", "Method", "bogus");
    chain.ReadSettings(ini);
    QCOMPARE(chain.Hostname(), QString("127.0.0.1"));
    QCOMPARE(chain.Hostdisplayname(), QString("Localhost"));
    QCOMPARE(chain.Port(), 0);
    QCOMPARE(chain.Username(), QString());
    QCOMPARE(chain.Method(), ProxyChain::Direct);
    QCOMPARE(chain.PAC(), QString("http://127.0.0.1/kept.pac"));

    ini.SetKeyValue("Proxy", "Port", "3128");
    ini.SetKeyValue("Proxy", "Username", "alice");
    ini.SetKeyValue("Proxy", "Method", "automatic");
    ini.SetKeyValue("Proxy", "PAC", "");
    chain.ReadSettings(ini);
    QCOMPARE(chain.Port(), 3128);
    QCOMPARE(chain.Username(), QString("alice"));
    QCOMPARE(chain.Method(), ProxyChain::Automatic);
    QCOMPARE(chain.PAC(), QString());
}

void TestProxyChain::settingsSurviveAFileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("prefs.ini");

    ProxyChain chain;
    chain.SetHostname("proxy.example");
    chain.SetPort(3128);
    chain.SetUsername("alice");
    chain.SetMethod(ProxyChain::Automatic);
    chain.SetPAC("http://127.0.0.1/proxy.pac");

    IniFile out;
    chain.StoreSettings(out);
    QVERIFY(out.WriteFile(path));
    QCOMPARE(out.Keys("Proxy"), (QStringList{"Hostname", "Method", "PAC", "Password", "Port", "Username"}));

    IniFile in;
    QVERIFY(in.ReadFile(path));
    ProxyChain back;
    back.ReadSettings(in);
    QVERIFY(back == chain);
    QString method;
    QVERIFY(in.GetKeyValue("Proxy", "Method", method));
    QCOMPARE(method, QString("Automatic"));
}

void TestProxyChain::manualProxyIsAppliedWithLow16BitsOfPort_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("appliedPort");
    QTest::newRow("manual") << int(ProxyChain::Manual) << 3128 << int(QNetworkProxy::HttpProxy) << 3128;
    QTest::newRow("manual, port 0") << int(ProxyChain::Manual) << 0 << int(QNetworkProxy::NoProxy) << 0;
    QTest::newRow("manual, port wraps")
        << int(ProxyChain::Manual) << 65536 + 8080 << int(QNetworkProxy::HttpProxy) << 8080;
    QTest::newRow("manual, port wraps to 0")
        << int(ProxyChain::Manual) << 65536 << int(QNetworkProxy::NoProxy) << 0;
    QTest::newRow("automatic") << int(ProxyChain::Automatic) << 8080 << int(QNetworkProxy::HttpProxy) << 8080;
    QTest::newRow("direct") << int(ProxyChain::Direct) << 8080 << int(QNetworkProxy::NoProxy) << 0;
}

void TestProxyChain::manualProxyIsAppliedWithLow16BitsOfPort()
{
    QFETCH(int, method);
    QFETCH(int, port);
    QFETCH(int, type);
    QFETCH(int, appliedPort);

    ProxyChain chain;
    chain.SetHostname("localhost");
    chain.SetPort(port);
    chain.SetUsername("alice");
    chain.SetPassword("secret");
    chain.SetMethod(static_cast<ProxyChain::kProxyMethod>(method));

    NetworkAccessManager manager;
    manager.SetChainedProxy(chain);
    QVERIFY(manager.ChainedProxy() == chain);
    const QNetworkProxy proxy = manager.proxy();
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(int(proxy.port()), appliedPort);
    if (type == QNetworkProxy::HttpProxy) {
        QCOMPARE(proxy.hostName(), QString("127.0.0.1"));
        QCOMPARE(proxy.user(), QString("alice"));
        QCOMPARE(proxy.password(), QString("secret"));
    }
}

void TestProxyChain::onlyAutoDetectAsksTheDesktop()
{
    ProxyChain autoDetect;
    autoDetect.SetMethod(ProxyChain::AutoDetect);
    const ProxyChain direct;

    // Qt's own default is to ask the desktop: a manager switches it off.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    NetworkAccessManager fresh;
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    QCOMPARE(fresh.proxy().type(), QNetworkProxy::NoProxy);

    NetworkAccessManager first;
    first.SetChainedProxy(autoDetect);
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(first.proxyFactory());

    // Any other choice, on any manager, switches it off again; the
    // auto-detecting manager still asks the desktop through its own factory.
    NetworkAccessManager other;
    other.SetChainedProxy(direct);
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(first.proxyFactory());
    QVERIFY(!other.proxyFactory());

    {
        // A clone of an auto-detecting manager asks the desktop too.
        QObject owner;
        NetworkAccessManager* clone = first.Clone(&owner);
        QCOMPARE(clone->ChainedProxy().Method(), ProxyChain::AutoDetect);
        QVERIFY(clone->proxyFactory());
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    }

    first.SetChainedProxy(direct);
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    QVERIFY(!first.proxyFactory());
    QCOMPARE(first.proxy().type(), QNetworkProxy::NoProxy);

    first.SetChainedProxy(autoDetect);
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    NetworkAccessManager::ResetSystemConigurationSettings();
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
}

void TestProxyChain::onlyAutoDetectSendsToTheDesktopsProxy_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("throughTheDesktopsProxy");
    QTest::newRow("direct") << int(ProxyChain::Direct) << false;
    QTest::newRow("manual without a port") << int(ProxyChain::Manual) << false;
    QTest::newRow("system settings") << int(ProxyChain::AutoDetect) << true;
}

// The desktop's proxy is a listener of the test's own, named by http_proxy.
// Qt never proxies a loopback address, so the origin is named by this
// machine's own name.
void TestProxyChain::onlyAutoDetectSendsToTheDesktopsProxy()
{
    QFETCH(int, method);
    QFETCH(bool, throughTheDesktopsProxy);
    const QString name = QHostInfo::localHostName();
    if (!QHostInfo::fromName(name).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("this machine's name does not lead to 127.0.0.1");

    QTcpServer desktopProxy;
    QVERIFY(desktopProxy.listen(QHostAddress::LocalHost));
    QTcpServer origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost));
    connect(&origin, &QTcpServer::newConnection, &origin, [&origin] {
        QTcpSocket* socket = origin.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            if (socket->readAll().contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
    });
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(desktopProxy.serverPort());
    qputenv("http_proxy", proxy);
    qputenv("HTTP_PROXY", proxy);
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    const auto restore = qScopeGuard([&] {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
        NetworkAccessManager::ResetSystemConigurationSettings();
    });

    ProxyChain chain;
    chain.SetMethod(static_cast<ProxyChain::kProxyMethod>(method));
    NetworkAccessManager manager;
    manager.SetChainedProxy(chain);
    QUrl url(QStringLiteral("http://127.0.0.1/"));
    url.setHost(name);
    url.setPort(origin.serverPort());
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    if (throughTheDesktopsProxy) {
        QTRY_VERIFY_WITH_TIMEOUT(desktopProxy.hasPendingConnections(), 10000);
        reply->abort();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QVERIFY(!desktopProxy.waitForNewConnection(0));
    }
}

// Qt's process-wide lookup never proxies this machine's own addresses; the
// manager's own lookup for "Use System Settings" does not either.
void TestProxyChain::loopbackNeverGoesToTheDesktopsProxy()
{
    QTcpServer desktopProxy;
    QVERIFY(desktopProxy.listen(QHostAddress::LocalHost));
    QTcpServer origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost));
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(desktopProxy.serverPort());
    qputenv("http_proxy", proxy);
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    const auto restore = qScopeGuard([&] {
        qunsetenv("http_proxy");
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
        NetworkAccessManager::ResetSystemConigurationSettings();
    });
    ProxyChain autoDetect;
    autoDetect.SetMethod(ProxyChain::AutoDetect);
    NetworkAccessManager manager;
    manager.SetChainedProxy(autoDetect);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setHost(QString::fromLatin1(host));
        url.setPort(origin.serverPort());
        QVERIFY(manager.ConnectsDirectly(url));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(origin.hasPendingConnections(), 10000);
        delete origin.nextPendingConnection();
        QVERIFY(!desktopProxy.hasPendingConnections());
        reply->abort();
    }
}

void TestProxyChain::localProxyTunnelsFollowTheChainNotTheSwitch_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("throughTheDesktopsProxy");
    QTest::newRow("direct, switch left on") << int(ProxyChain::Direct) << true << false;
    QTest::newRow("system settings, switch turned off by another manager")
        << int(ProxyChain::AutoDetect) << false << true;
    QTest::newRow("system settings, switch on") << int(ProxyChain::AutoDetect) << true << true;
}

// A unit's tunnel through the local proxy takes the user's choice itself:
// the process-wide switch is flipped by every access manager made meanwhile
// (a unit's own requests make one each).
void TestProxyChain::localProxyTunnelsFollowTheChainNotTheSwitch()
{
    QFETCH(int, method);
    QFETCH(bool, switchOn);
    QFETCH(bool, throughTheDesktopsProxy);
    const QByteArray proxy = "http://127.0.0.1:3129";
    qputenv("http_proxy", proxy);
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    const auto restore = qScopeGuard([&] {
        qunsetenv("http_proxy");
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
        NetworkAccessManager::ResetSystemConigurationSettings();
    });
    ProxyChain chain;
    chain.SetMethod(static_cast<ProxyChain::kProxyMethod>(method));
    QNetworkProxyFactory::setUseSystemConfiguration(switchOn);
    QTcpSocket local;
    for (const char* target : {"maps.example.com:443", "127.0.0.1:443"}) {
        std::unique_ptr<ProxyRequest> request(ProxyRequest::Create(
            "CONNECT " + QByteArray(target) + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n", chain, &local, nullptr));
        QVERIFY(request);
        const QNetworkProxy upstream = request->Socket()->proxy();
        const bool loopback = QByteArray(target).startsWith("127.");
        if (throughTheDesktopsProxy && !loopback) {
            QCOMPARE(upstream.type(), QNetworkProxy::HttpProxy);
            QCOMPARE(upstream.port(), quint16(3129));
        } else {
            QCOMPARE(upstream.type(), QNetworkProxy::NoProxy);
        }
    }
}

void TestProxyChain::cloneCarriesTheChainAndBelongsToItsParent()
{
    ProxyChain chain("127.0.0.1", 3128);
    chain.SetMethod(ProxyChain::Manual);
    NetworkAccessManager manager;
    manager.SetChainedProxy(chain);

    QPointer<NetworkAccessManager> clone;
    {
        QObject owner;
        clone = manager.Clone(&owner);
        QVERIFY(clone);
        QCOMPARE(clone->parent(), &owner);
        QVERIFY(clone->ChainedProxy() == chain);
        QCOMPARE(clone->proxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(clone->proxy().port(), quint16(3128));
    }
    QVERIFY(clone.isNull());
}

void TestProxyChain::passwordGoesToTheSecretStoreNotTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    const ProxyChain chain = ManualChain("proxy.example", "s3cret pass");

    IniFile out;
    chain.StoreSettings(out);
    QCOMPARE(FileValue(out, "Password"), QString());
    QCOMPARE(sStore.secrets.value({kService, "proxy.example"}), QString("s3cret pass"));
    QVERIFY(out.WriteFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cret"));

    // Saving again with the same password leaves the store untouched.
    chain.StoreSettings(out);
    QCOMPARE(sStore.writes, 1);

    IniFile in;
    QVERIFY(in.ReadFile(path));
    ProxyChain back;
    back.ReadSettings(in);
    QVERIFY(back == chain);

    // Another host has no password of its own.
    in.SetKeyValue("Proxy", "Hostname", "other.example");
    back.ReadSettings(in);
    QCOMPARE(back.Password(), QString());

    // Without a user name the password is of no use and is not looked up.
    sStore.available = false;
    in.SetKeyValue("Proxy", "Hostname", "proxy.example");
    in.SetKeyValue("Proxy", "Username", "");
    back.ReadSettings(in);
    QCOMPARE(back.Password(), QString());
    QVERIFY(!LogText().contains("no proxy password for proxy.example"));
}

void TestProxyChain::plainPasswordOfAnOldFileMovesToTheStore()
{
    IniFile old;
    old.SetKeyValue("Proxy", "Hostname", "proxy.example");
    old.SetKeyValue("Proxy", "Port", "3128");
    old.SetKeyValue("Proxy", "Username", "alice");
    old.SetKeyValue("Proxy", "Password", "from the file");
    old.SetKeyValue("Proxy", "Method", "Manual");
    sStore.secrets.insert({kService, "proxy.example"}, "stale");

    ProxyChain chain;
    chain.ReadSettings(old);
    QCOMPARE(chain.Password(), QString("from the file"));

    chain.StoreSettings(old);
    QCOMPARE(FileValue(old, "Password"), QString());
    QCOMPARE(sStore.secrets.value({kService, "proxy.example"}), QString("from the file"));
}

void TestProxyChain::withoutAStorePasswordLivesInMemoryOnly()
{
    sStore.available = false;
    const ProxyChain chain = ManualChain("proxy.example", "memory only pw");
    IniFile ini;
    chain.StoreSettings(ini);
    QCOMPARE(FileValue(ini, "Password"), QString());
    QVERIFY(sStore.secrets.isEmpty());

    // For the rest of the run the password is still there.
    ProxyChain back;
    back.ReadSettings(ini);
    QCOMPARE(back.Password(), QString("memory only pw"));

    const QByteArray text = LogText();
    QVERIFY(text.contains("kept for this run only"));
    QVERIFY(!text.contains("memory only pw"));

    // A store that comes back takes the password at the next save.
    sStore.available = true;
    back.StoreSettings(ini);
    QCOMPARE(sStore.secrets.value({kService, "proxy.example"}), QString("memory only pw"));
}

void TestProxyChain::emptyPasswordIsForgotten()
{
    IniFile first;
    ManualChain("proxy.example", "old").StoreSettings(first);
    QVERIFY(sStore.secrets.contains({kService, "proxy.example"}));
    IniFile ini;
    ManualChain("proxy.example", QString()).StoreSettings(ini);
    QVERIFY(sStore.secrets.isEmpty());
    ProxyChain back;
    back.ReadSettings(ini);
    QCOMPARE(back.Password(), QString());
}

void TestProxyChain::passwordUnreadableAtStartSurvivesTheNextSave()
{
    IniFile ini;
    ManualChain("proxy.example", "kept safe").StoreSettings(ini);
    ProxyPassword::SetStoreForTesting(&sStore); // a new run: nothing known in memory

    // The store can't be reached while the preferences are read, so the
    // password is unknown, not empty; it comes back before they are saved.
    sStore.available = false;
    ProxyChain chain;
    chain.ReadSettings(ini);
    QCOMPARE(chain.Password(), QString());
    sStore.available = true;
    chain.StoreSettings(ini);
    QCOMPARE(sStore.secrets.value({kService, "proxy.example"}), QString("kept safe"));

    // A password the user gives later is stored as usual, and clearing it
    // after that forgets it.
    chain.SetPassword("new one");
    chain.StoreSettings(ini);
    QCOMPARE(sStore.secrets.value({kService, "proxy.example"}), QString("new one"));
    chain.SetPassword(QString());
    chain.StoreSettings(ini);
    QVERIFY(sStore.secrets.isEmpty());
}

QTEST_GUILESS_MAIN(TestProxyChain)
#include "ProxyChainTest.moc"
