#include "SecretStore.h"

#include "IniFile.h"
#include "ProxyChain.h"
#include "ProxyPassword.h"

#include <QTest>

using Platform::ISecretStore;
using Status = ISecretStore::Status;

// Runs against the real Secret Service of a private session (see
// with-keyring.sh), or, with KESTROVA_EXPECT_NO_SECRET_STORE set, on a
// session bus that can't be reached.
class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeKeepsOneSecretPerServiceAndAccount();
    void proxyPasswordLivesInTheStoreNotTheFile();
    void unreachableStoreSaysSo();

private:
    bool iReachable = true;
};

void TestSecretStore::initTestCase()
{
    iReachable = !qEnvironmentVariableIsSet("KESTROVA_EXPECT_NO_SECRET_STORE");
    ProxyPassword::SetStoreForTesting(nullptr);
}

void TestSecretStore::storeKeepsOneSecretPerServiceAndAccount()
{
    if (!iReachable)
        QSKIP("needs a Secret Service");
    ISecretStore& store = Platform::SystemSecretStore();
    const QString service = "Kestrova Desk test";
    QString secret;
    QCOMPARE(store.Lookup(service, "alice", secret), Status::NotFound);

    QCOMPARE(store.Store(service, "alice", QString::fromUtf8("p\u00e4ss w\u00f6rd")), Status::Ok);
    QCOMPARE(store.Store(service, "bob", "bobs"), Status::Ok);
    QCOMPARE(store.Store("another service", "alice", "other"), Status::Ok);
    QCOMPARE(store.Lookup(service, "alice", secret), Status::Ok);
    QCOMPARE(secret, QString::fromUtf8("p\u00e4ss w\u00f6rd"));

    QCOMPARE(store.Store(service, "alice", "changed"), Status::Ok);
    QCOMPARE(store.Lookup(service, "alice", secret), Status::Ok);
    QCOMPARE(secret, QString("changed"));

    QCOMPARE(store.Remove(service, "alice"), Status::Ok);
    QCOMPARE(store.Lookup(service, "alice", secret), Status::NotFound);
    QCOMPARE(store.Remove(service, "alice"), Status::NotFound);
    QCOMPARE(store.Lookup(service, "bob", secret), Status::Ok);
    QCOMPARE(secret, QString("bobs"));
    QCOMPARE(store.Lookup("another service", "alice", secret), Status::Ok);
    QCOMPARE(secret, QString("other"));
}

void TestSecretStore::proxyPasswordLivesInTheStoreNotTheFile()
{
    if (!iReachable)
        QSKIP("needs a Secret Service");
    IniFile old;
    old.SetKeyValue("Proxy", "Hostname", "proxy.example");
    old.SetKeyValue("Proxy", "Port", "3128");
    old.SetKeyValue("Proxy", "Username", "alice");
    old.SetKeyValue("Proxy", "Password", "plain in an old file");
    old.SetKeyValue("Proxy", "Method", "Manual");

    ProxyChain chain;
    chain.ReadSettings(old);
    IniFile saved;
    chain.StoreSettings(saved);
    QString value;
    QVERIFY(saved.GetKeyValue("Proxy", "Password", value));
    QCOMPARE(value, QString());

    QString secret;
    QCOMPARE(Platform::SystemSecretStore().Lookup(ProxyPassword::kServiceName, "proxy.example", secret),
             Status::Ok);
    QCOMPARE(secret, QString("plain in an old file"));

    // A new run (nothing kept in memory) finds it in the store.
    ProxyPassword::SetStoreForTesting(nullptr);
    ProxyChain back;
    back.ReadSettings(saved);
    QVERIFY(back == chain);
}

void TestSecretStore::unreachableStoreSaysSo()
{
    if (iReachable)
        QSKIP("needs a session bus that can't be reached");
    ISecretStore& store = Platform::SystemSecretStore();
    QString secret;
    QCOMPARE(store.Store("Kestrova Desk test", "alice", "pw"), Status::Unavailable);
    QCOMPARE(store.Lookup("Kestrova Desk test", "alice", secret), Status::Unavailable);
    QCOMPARE(store.Remove("Kestrova Desk test", "alice"), Status::Unavailable);

    // The password still serves this run, and never reaches the file.
    ProxyChain chain;
    chain.SetHostname("proxy.example");
    chain.SetPort(3128);
    chain.SetUsername("alice");
    chain.SetPassword("for this run");
    IniFile ini;
    chain.StoreSettings(ini);
    QString value;
    QVERIFY(ini.GetKeyValue("Proxy", "Password", value));
    QCOMPARE(value, QString());
    ProxyChain back;
    back.ReadSettings(ini);
    QCOMPARE(back.Password(), QString("for this run"));
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "SecretStoreTest.moc"
