#include "ServerRequest.h"

#include "IServerRequestInspector.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ScriptedHttpServer.h"
#include "ServerRequestInspectorHook.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using Answer = ScriptedHttpServer::Answer;

namespace {

struct Outcome
{
    int done = 0;
    int unresponsive = 0;
    bool unresponsiveFirst = false;
};

// Sends the request and waits for its end; counts the signals on the way.
Outcome Run(ServerRequest& request, const NetworkAccessManager& manager, const QByteArray& url,
            const char* accept = nullptr, const char* method = nullptr, const QByteArray& body = QByteArray(),
            bool followRedirects = true)
{
    Outcome outcome;
    request.AddHeader("Content-Type", "application/xml");
    QObject::connect(&request, &ServerRequest::unresponsive, [&] {
        ++outcome.unresponsive;
        outcome.unresponsiveFirst = outcome.done == 0;
    });
    QSignalSpy done(&request, &ServerRequest::done);
    request.SendRequest(manager, QUrl(QString::fromLatin1(url)), accept, method, body, followRedirects);
    if (!done.wait(10000))
        return outcome;
    QTest::qWait(50); // nothing more may follow
    outcome.done = done.count();
    return outcome;
}

class RecordingInspector : public IServerRequestInspector
{
public:
    void InspectRequest(const QDateTime& requestTime, QNetworkReply* reply, const QByteArray& body,
                        bool useCache) override
    {
        times.append(requestTime);
        urls.append(reply->url());
        bodies.append(body);
        caches.append(useCache);
    }
    QList<QDateTime> times;
    QList<QUrl> urls;
    QList<QByteArray> bodies;
    QList<bool> caches;
};

// Where [LocalProxy] AllowedHosts lets a redirect lead, for as long as it lives.
class AllowedHosts
{
public:
    explicit AllowedHosts(const QString& hosts) : iPath(SystemConfig::GetApplicationIniPath())
    {
        QFile ini(iPath);
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write("[LocalProxy]\nAllowedHosts=" + hosts.toLatin1() + "\n");
    }
    ~AllowedHosts() { QFile::remove(iPath); }

private:
    QString iPath;
};

QByteArray LogText()
{
    QFile log(Logger::LoggerFileName());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// A name that the system's resolver finds without asking a DNS server.
QString NameOfThisMachine()
{
    const QString name = QHostInfo::localHostName().toLower();
    if (name.isEmpty() || QHostInfo::fromName(name).addresses().isEmpty())
        return QString();
    return name;
}

} // namespace

// Its look-up of a redirect's name answers as a DNS server of the target's
// choice might: the answer the check gets (addresses) need not be what the
// system's resolver says a moment later.
class AnsweredRequest : public ServerRequest
{
public:
    using ServerRequest::ServerRequest;
    QList<QHostAddress> addresses;
    QStringList lookedUp;

protected:
    void LookUpRedirectHost(const QString& name, const std::function<void(const QHostInfo&)>& done) override
    {
        lookedUp << name;
        if (addresses.isEmpty()) {
            ServerRequest::LookUpRedirectHost(name, done);
            return;
        }
        QHostInfo info;
        info.setHostName(name);
        info.setAddresses(addresses);
        QTimer::singleShot(0, this, [done, info] { done(info); });
    }
};

// Follows the body as a downloader would.
class CountingRequest : public ServerRequest
{
public:
    using ServerRequest::ServerRequest;
    qint64 reported = 0;
    qint64 announced = -1;

protected:
    void ReportBytesRead(qint64 count) override
    {
        if (announced < 0)
            announced = ContentLength();
        reported += count;
    }
};

class TestServerRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void getReturnsStatusHeadersAndBody();
    void methodWordsAreMatchedInLowerCase_data();
    void methodWordsAreMatchedInLowerCase();
    void silentServerTimesOut();
    void slowBodyIsNeverCutOffByTheTimer();
    void requestDeletedInFlightLeavesQuietly();
    void manualProxyCarriesRequestAndCredentials();
    void contentErrorsAreAnswersNetworkErrorsAreNot_data();
    void contentErrorsAreAnswersNetworkErrorsAreNot();
    void unreachableServerIsUnresponsive();
    void redirects_data();
    void redirects();
    void redirectToANameOfThisMachineIsNotFollowed();
    void endlessRedirectsStop();
    void redirectGoesToTheCheckedAddress_data();
    void redirectGoesToTheCheckedAddress();
    void redirectThroughTheProxyKeepsTheName();
    void notModifiedEndsWithoutResponse();
    void inspectorSeesFinishedRequests();

    void everyKindHasItsCap_data();
    void everyKindHasItsCap();
    void endlessBodyEndsAtTheCap();
    void headAnnouncesWithoutABodyToCap();
    void stalledAnswersAreGivenUp_data();
    void stalledAnswersAreGivenUp();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();

    void tlsPeerIsTrustedOnlyThroughTheShippedRoot_data();
    void tlsPeerIsTrustedOnlyThroughTheShippedRoot();
    void tlsRedirectWithinHttpsIsFollowed();
    void tlsRedirectGoesToTheCheckedAddressUnderItsName();

private:
    QSslConfiguration ServerTls() const;
    void InstallRoot(const QString& pemFile);

    QTemporaryDir iDir;
    NetworkAccessManager iManager;
    // The redirect's target name: this machine's, when the hosts file has it
    // (a request by name, as the old way went, then stays on this machine),
    // else one that no resolver knows.
    QString iName;
    bool iNameResolves = false;
};

void TestServerRequest::initTestCase()
{
    QVERIFY(iDir.isValid());
    SystemConfig::SetTestPath(iDir.path());
    QVERIFY(QDir().mkpath(iDir.filePath("Resources")));
    Logger::SetLoggerFileName(iDir.filePath("Log.txt"));
    Logger::GetInstance().SetLevel(Logger::Error | Logger::Warning | Logger::Information);
    iName = NameOfThisMachine();
    iNameResolves = !iName.isEmpty();
    if (!iNameResolves)
        iName = QStringLiteral("redirect-target.invalid");
    QStringList arguments{QStringLiteral(KESTROVA_TEST_CA_SCRIPT), iDir.filePath("ca"), iName};
    QProcess ca;
    ca.start("bash", arguments);
    QVERIFY(ca.waitForFinished(60000));
    QCOMPARE(ca.exitCode(), 0);
}

void TestServerRequest::getReturnsStatusHeadersAndBody()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.headers = {{"X-Mixed-Case", "Value"}, {"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}};
    answer.body = QByteArray(5000, 'b');
    server.SetAnswer("/feed", answer);

    ServerRequest request;
    request.SetLastModified("Tue, 20 Oct 2026 07:28:00 GMT");
    request.AddHeader("X-Extra", "first");
    request.AddHeader("X-Extra", "second \u00e9");
    const Outcome outcome = Run(request, iManager, server.Url("/feed"));

    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 0);
    QCOMPARE(request.StatusCode(), 200);
    QCOMPARE(request.ErrorCode(), 0);
    QVERIFY(request.ResponseReceived());
    QCOMPARE(request.Body(), answer.body);
    QCOMPARE(request.GetHeader("x-MIXED-case"), QByteArray("Value"));
    QCOMPARE(request.GetHeader("absent"), QByteArray());
    QCOMPARE(request.LastModified(), QString("Wed, 21 Oct 2026 07:28:00 GMT"));

    QCOMPARE(server.Requests().size(), 1);
    const auto& sent = server.Requests().first();
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(sent.headers.value("accept"), QByteArray("application/xml"));
    QCOMPARE(sent.headers.value("user-agent"), SystemConfig::UserAgent().toLatin1());
    QCOMPARE(sent.headers.value("if-modified-since"), QByteArray("Tue, 20 Oct 2026 07:28:00 GMT"));
    QCOMPARE(sent.headers.value("x-extra"), QString("second \u00e9").toUtf8());
}

void TestServerRequest::methodWordsAreMatchedInLowerCase_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("sentBody");
    QTest::newRow("default") << QByteArray() << QByteArray("GET") << QByteArray();
    QTest::newRow("post") << QByteArray("post") << QByteArray("POST") << QByteArray("<a/>");
    QTest::newRow("head") << QByteArray("head") << QByteArray("HEAD") << QByteArray();
    QTest::newRow("POST in capitals") << QByteArray("POST") << QByteArray("GET") << QByteArray();
}

void TestServerRequest::methodWordsAreMatchedInLowerCase()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, sentBody);
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.body = "answer";
    server.SetAnswer("/m", answer);

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/m"), "*/*",
                                method.isNull() ? nullptr : method.constData(), "<a/>");
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.StatusCode(), 200);
    QCOMPARE(server.Requests().size(), 1);
    QCOMPARE(server.Requests().first().method, sent);
    QCOMPARE(server.Requests().first().body, sentBody);
    QCOMPARE(server.Requests().first().headers.value("accept"), QByteArray("*/*"));
    QCOMPARE(request.Body(), sent == "HEAD" ? QByteArray() : QByteArray("answer"));
}

void TestServerRequest::silentServerTimesOut()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.silent = true;
    server.SetAnswer("/silent", answer);

    ServerRequest request;
    request.SetTimeout(300);
    const Outcome outcome = Run(request, iManager, server.Url("/silent"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 1);
    QVERIFY(outcome.unresponsiveFirst);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::TimeoutError));
    QCOMPARE(request.StatusCode(), 0);
    QVERIFY(!request.ResponseReceived());
}

void TestServerRequest::slowBodyIsNeverCutOffByTheTimer()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.headerDelayMs = 100;
    answer.body = QByteArray(4000, 's');
    answer.bodyChunks = 4;
    answer.chunkDelayMs = 450; // the whole body takes three times the timeout
    server.SetAnswer("/slow", answer);

    CountingRequest request;
    request.SetTimeout(600);
    const Outcome outcome = Run(request, iManager, server.Url("/slow"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 0);
    QCOMPARE(request.ErrorCode(), 0);
    QVERIFY(request.ResponseReceived());
    QCOMPARE(request.Body(), answer.body);
    QCOMPARE(request.reported, qint64(answer.body.size()));
    QCOMPARE(request.announced, qint64(answer.body.size()));
}

void TestServerRequest::requestDeletedInFlightLeavesQuietly()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.body = QByteArray(2000, 'x');
    answer.bodyChunks = 2;
    answer.chunkDelayMs = 100;
    server.SetAnswer("/slow", answer);

    auto* request = new ServerRequest();
    QSignalSpy done(request, &ServerRequest::done);
    request->SendRequest(iManager, QUrl(QString::fromLatin1(server.Url("/slow"))));
    QTRY_COMPARE(server.Requests().size(), 1);
    delete request;
    QTest::qWait(300); // nothing of the request may stir after this
    QCOMPARE(done.count(), 0);
}

void TestServerRequest::manualProxyCarriesRequestAndCredentials()
{
    // The server plays the proxy: it sees the whole address in the request
    // line and asks for credentials once.
    ScriptedHttpServer proxy;
    QVERIFY(proxy.Listen());
    Answer challenge;
    challenge.status = 407;
    challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
    Answer answer;
    answer.body = "through the proxy";
    proxy.SetAnswers("http://maker.invalid/feed", {challenge, answer});

    ProxyChain chain;
    chain.SetHostname("LocalHost");
    chain.SetPort(proxy.Port());
    chain.SetUsername("alice");
    chain.SetPassword("s3cret");
    chain.SetMethod(ProxyChain::Manual);
    NetworkAccessManager manager;
    manager.SetChainedProxy(chain);

    ServerRequest request;
    const Outcome outcome = Run(request, manager, "http://maker.invalid/feed");
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.StatusCode(), 200);
    QCOMPARE(request.Body(), QByteArray("through the proxy"));
    QCOMPARE(proxy.Requests().size(), 2);
    QCOMPARE(proxy.Requests().last().headers.value("proxy-authorization"),
             "Basic " + QByteArray("alice:s3cret").toBase64());
}

void TestServerRequest::contentErrorsAreAnswersNetworkErrorsAreNot_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("unresponsive");
    QTest::newRow("404") << 404 << int(QNetworkReply::ContentNotFoundError) << false;
    QTest::newRow("401") << 401 << int(QNetworkReply::AuthenticationRequiredError) << false;
    QTest::newRow("410") << 410 << int(QNetworkReply::ContentGoneError) << false;
    QTest::newRow("403") << 403 << int(QNetworkReply::ContentAccessDenied) << true;
    QTest::newRow("503") << 503 << int(QNetworkReply::ServiceUnavailableError) << true;
    QTest::newRow("500") << 500 << int(QNetworkReply::InternalServerError) << true;
}

void TestServerRequest::contentErrorsAreAnswersNetworkErrorsAreNot()
{
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(bool, unresponsive);
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.status = status;
    answer.body = "what the server said";
    if (status == 401)
        answer.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
    server.SetAnswer("/e", answer);

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/e"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, unresponsive ? 1 : 0);
    QCOMPARE(request.StatusCode(), status);
    QCOMPARE(request.ErrorCode(), error);
    QVERIFY(!request.ErrorString().isEmpty());
    QVERIFY(!request.ResponseReceived());
    if (status != 401)
        QCOMPARE(request.Body(), answer.body);
}

void TestServerRequest::everyKindHasItsCap_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("cap");
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    // The figures docs/security.md gives.
    QTest::newRow("default") << int(AnswerKind::Default) << 1 * MiB;
    QTest::newRow("device document") << int(AnswerKind::DeviceDocument) << 1 * MiB;
    QTest::newRow("configuration feed") << int(AnswerKind::ConfigurationFeed) << 8 * MiB;
    QTest::newRow("job document") << int(AnswerKind::JobDocument) << 4 * MiB;
    QTest::newRow("new-items count") << int(AnswerKind::NewItemsCount) << 256 * KiB;
    QTest::newRow("device types") << int(AnswerKind::DeviceTypes) << 256 * KiB;
    QTest::newRow("traffic") << int(AnswerKind::Traffic) << 1 * MiB;
    QTest::newRow("menu icon") << int(AnswerKind::MenuIcon) << 1 * MiB;
    QTest::newRow("update signature") << int(AnswerKind::UpdateSignature) << 4 * KiB;
    QTest::newRow("error report") << int(AnswerKind::ErrorReport) << 64 * KiB;
    QTest::newRow("translation") << int(AnswerKind::Translation) << 16 * MiB;
    QTest::newRow("probe") << int(AnswerKind::Probe) << 64 * KiB;
}

void TestServerRequest::everyKindHasItsCap()
{
    QFETCH(int, kind);
    QFETCH(qint64, cap);
    const AnswerLimit limit = AnswerLimits::For(AnswerKind(kind));
    QCOMPARE(limit.maxBytes, cap);
    QVERIFY(limit.idleMs > 0 && limit.idleMs <= limit.deadlineMs);

    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer full;
    full.body = QByteArray(cap, 'c');
    server.SetAnswer("/full", full);
    Answer over; // refused by its length, before its body is read
    over.headers = {{"Content-Length", QByteArray::number(cap + 1)}};
    over.body = QByteArray(cap + 1, 'o');
    server.SetAnswer("/over", over);

    ServerRequest fits;
    fits.SetAnswerKind(AnswerKind(kind));
    QCOMPARE(Run(fits, iManager, server.Url("/full")).unresponsive, 0);
    QVERIFY(fits.ResponseReceived());
    QCOMPARE(fits.Body().size(), cap);

    ServerRequest tooLarge;
    tooLarge.SetAnswerKind(AnswerKind(kind));
    const Outcome outcome = Run(tooLarge, iManager, server.Url("/over"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 1);
    QCOMPARE(tooLarge.ErrorCode(), int(QNetworkReply::ProtocolFailure));
    QVERIFY(!tooLarge.ResponseReceived());
    QVERIFY(tooLarge.Body().isEmpty());
}

void TestServerRequest::endlessBodyEndsAtTheCap()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer endless; // no length: only the running total can stop it
    endless.endless = true;
    server.SetAnswer("/hello", endless);

    ServerRequest request;
    request.SetAnswerKind(AnswerKind::DeviceDocument);
    const Outcome outcome = Run(request, iManager, server.Url("/hello"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 1);
    QCOMPARE(request.StatusCode(), 0);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::ProtocolFailure));
    QVERIFY(!request.ResponseReceived());
    QVERIFY(request.Body().size() <= request.Limit().maxBytes);
}

void TestServerRequest::headAnnouncesWithoutABodyToCap()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer big;
    big.headers = {{"Content-Length", "9000000000"}};
    server.SetAnswer("/", big);
    ServerRequest request;
    request.SetAnswerKind(AnswerKind::Probe);
    QCOMPARE(Run(request, iManager, server.Url("/"), "*/*", "head").unresponsive, 0);
    QCOMPARE(request.ErrorCode(), 0);
    QVERIFY(request.ResponseReceived());
}

void TestServerRequest::stalledAnswersAreGivenUp_data()
{
    QTest::addColumn<bool>("mute");
    QTest::addColumn<int>("chunkDelayMs");
    // Headers, then not a byte more: the pause between pieces ends it.
    QTest::newRow("headers then silence") << true << 0;
    // A piece well within every pause, but the whole never ends in time.
    QTest::newRow("a byte now and then") << false << 100;
}

void TestServerRequest::stalledAnswersAreGivenUp()
{
    QFETCH(bool, mute);
    QFETCH(int, chunkDelayMs);
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.mute = mute;
    answer.body = QByteArray(60, 'b');
    answer.bodyChunks = 60; // a minute at 1 s a byte, here 6 s
    answer.chunkDelayMs = chunkDelayMs;
    server.SetAnswer("/stall", answer);

    ServerRequest request;
    request.SetAnswerLimit({1024, 600, 1200});
    const Outcome outcome = Run(request, iManager, server.Url("/stall"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 1);
    QCOMPARE(request.StatusCode(), 0);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::TimeoutError));
    QVERIFY(!request.ResponseReceived());
    QVERIFY(request.Body().size() < answer.body.size());
    QVERIFY(request.ErrorString().contains(mute ? QLatin1String("paused") : QLatin1String("longer than")));
}

void TestServerRequest::onlyWebAddressesAreFetched_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("file, upper case") << QByteArray("FILE:///etc/hostname");
    QTest::newRow("qrc") << QByteArray("qrc:/anything");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x");
    QTest::newRow("no host") << QByteArray("http:///etc/passwd");
}

void TestServerRequest::onlyWebAddressesAreFetched()
{
    QFETCH(QByteArray, url);
    ServerRequest request;
    const Outcome outcome = Run(request, iManager, url);
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::ProtocolUnknownError));
    QVERIFY(request.Body().isEmpty());
    QVERIFY(request.GetHeader("content-length").isEmpty());
    QVERIFY(!ServerRequest::IsWebAddress(QUrl(QString::fromLatin1(url))));
}

void TestServerRequest::unreachableServerIsUnresponsive()
{
    // Nobody listens on a port that was just given up.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    ServerRequest request;
    const Outcome outcome = Run(request, iManager, "http://127.0.0.1:" + QByteArray::number(port) + "/");
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 1);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(request.StatusCode(), 0);
    QVERIFY(!request.ResponseReceived());
}

void TestServerRequest::redirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // "@" stands for this server
    QTest::addColumn<bool>("follow");
    QTest::addColumn<int>("finalStatus");
    QTest::addColumn<QByteArray>("finalBody");
    QTest::newRow("301 http to http") << 301 << QByteArray("@/final") << true << 200 << QByteArray("final");
    QTest::newRow("302 relative") << 302 << QByteArray("/final") << true << 200 << QByteArray("final");
    QTest::newRow("307") << 307 << QByteArray("@/final") << true << 200 << QByteArray("final");
    QTest::newRow("303 is not followed")
        << 303 << QByteArray("@/final") << true << 303 << QByteArray("moved");
    QTest::newRow("302 to https is not followed")
        << 302 << QByteArray("https://127.0.0.1:1/final") << true << 302 << QByteArray("moved");
    QTest::newRow("not asked to follow")
        << 301 << QByteArray("@/final") << false << 301 << QByteArray("moved");
    // Away from the server to this machine: none of the configured services.
    QTest::newRow("302 to another port of loopback is not followed")
        << 302 << QByteArray("http://127.0.0.1:9999/final") << true << 302 << QByteArray("moved");
    QTest::newRow("302 to loopback as a number is not followed")
        << 302 << QByteArray("http://0x7f.1:9999/final") << true << 302 << QByteArray("moved");
    QTest::newRow("302 to localhost is not followed")
        << 302 << QByteArray("http://localhost:9999/final") << true << 302 << QByteArray("moved");
    QTest::newRow("302 to a private address is not followed")
        << 302 << QByteArray("http://192.168.0.1/final") << true << 302 << QByteArray("moved");
}

void TestServerRequest::redirects()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, follow);
    QFETCH(int, finalStatus);
    QFETCH(QByteArray, finalBody);

    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    location.replace("@", server.Url(""));
    server.SetAnswer("/start", ScriptedHttpServer::Redirect(status, location));
    Answer final;
    final.body = "final";
    server.SetAnswer("/final", final);

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/start"), nullptr, "post", "payload", follow);
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 0);
    QCOMPARE(request.StatusCode(), finalStatus);
    QCOMPARE(request.Body(), finalBody);
    const bool followed = finalStatus == 200;
    QCOMPARE(server.Requests().size(), followed ? 2 : 1);
    if (followed) {
        // The follow-up repeats the method and the body.
        QCOMPARE(server.Requests().at(1).method, QByteArray("POST"));
        QCOMPARE(server.Requests().at(1).body, QByteArray("payload"));
        QCOMPARE(request.GetHeader("location"), QByteArray());
    } else {
        QCOMPARE(request.GetHeader("Location"), location);
    }
}

void TestServerRequest::redirectToANameOfThisMachineIsNotFollowed()
{
    // A name from the hosts file leads to this machine: looked up, not followed.
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty() || QHostInfo::fromName(name).addresses().isEmpty())
        QSKIP("this machine's name does not resolve here");
    QTcpServer local;
    QVERIFY(local.listen(QHostAddress::Any, 0));
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetAnswer(
        "/start",
        ScriptedHttpServer::Redirect(
            302, QStringLiteral("http://%1:%2/secret").arg(name).arg(local.serverPort()).toLatin1()));
    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/start"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::ContentAccessDenied));
    QVERIFY(!local.hasPendingConnections());
    QCOMPARE(server.Requests().size(), 1);
}

void TestServerRequest::endlessRedirectsStop()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetAnswer("/loop", ScriptedHttpServer::Redirect(302, server.Url("/loop")));

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/loop"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.StatusCode(), 302);
    QCOMPARE(server.Requests().size(), ServerRequest::kMaximumRedirects + 1);
}

void TestServerRequest::redirectGoesToTheCheckedAddress_data()
{
    QTest::addColumn<bool>("answered");
    // The check is told 127.0.0.2, the system's resolver says otherwise
    // (127.0.0.1, where another server listens on the same port): the
    // request must go where the check was made.
    QTest::newRow("answer changes after the check") << true;
    // The system's own look-up, for a name that leads to 127.0.0.1.
    QTest::newRow("name of this machine") << false;
}

void TestServerRequest::redirectGoesToTheCheckedAddress()
{
    QFETCH(bool, answered);
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!answered) {
        const QList<QHostAddress> system =
            iNameResolves ? QHostInfo::fromName(iName).addresses() : QList<QHostAddress>();
        if (system.size() != 1 || system.first() != loopback)
            QSKIP("this machine's name does not lead to 127.0.0.1 alone");
    }
    const QHostAddress checked = answered ? QHostAddress(QStringLiteral("127.0.0.2")) : loopback;

    // The checked server, and (for a changed answer) one on 127.0.0.1 at the
    // same port that the redirect must never reach.
    std::unique_ptr<ScriptedHttpServer> target;
    std::unique_ptr<ScriptedHttpServer> rebound;
    for (int attempt = 0; attempt < 5 && !rebound; ++attempt) {
        target = std::make_unique<ScriptedHttpServer>();
        QVERIFY(target->Listen(QSslConfiguration(), checked));
        if (!answered)
            break;
        rebound = std::make_unique<ScriptedHttpServer>();
        if (!rebound->Listen(QSslConfiguration(), loopback, target->Port()))
            rebound.reset();
    }
    QVERIFY(!answered || rebound);
    const quint16 port = target->Port();
    const AllowedHosts allowed(QStringLiteral("%1:%2").arg(checked.toString()).arg(port));

    ScriptedHttpServer origin;
    QVERIFY(origin.Listen());
    const QByteArray named = QStringLiteral("http://%1:%2").arg(iName).arg(port).toLatin1();
    origin.SetAnswer("/start", ScriptedHttpServer::Redirect(302, named + "/first"));
    // Relative: taken against the name, and back to the same address.
    target->SetAnswer("/first", ScriptedHttpServer::Redirect(302, "/second"));
    Answer gone;
    gone.status = 404;
    gone.body = "gone";
    target->SetAnswer("/second", gone);
    if (rebound)
        rebound->SetAnswer("/first", Answer());

    const QByteArray logBefore = LogText();
    AnsweredRequest request;
    if (answered)
        request.addresses = {checked};
    const Outcome outcome = Run(request, iManager, origin.Url("/start"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.lookedUp, QStringList{iName});
    QCOMPARE(request.StatusCode(), 404);
    QCOMPARE(request.Body(), QByteArray("gone"));
    QCOMPARE(request.ErrorCode(), int(QNetworkReply::ContentNotFoundError));
    QCOMPARE(origin.Requests().size(), 1);
    QCOMPARE(target->Requests().size(), 2);
    for (const ScriptedHttpServer::Received& received : target->Requests())
        QCOMPARE(received.headers.value("host"), named.mid(7));
    QCOMPARE(target->Requests().at(1).path, QByteArray("/second"));
    if (rebound)
        QCOMPARE(rebound->Requests().size(), 0);

    // What is shown and logged names the address as the server gave it.
    QVERIFY2(request.ErrorString().contains(QString::fromLatin1(named + "/second")),
             qPrintable(request.ErrorString()));
    if (answered) {
        QVERIFY(!request.ErrorString().contains(QStringLiteral("127.0.0.2")));
        const QByteArray log = LogText().mid(logBefore.size());
        QVERIFY(log.contains("redirecting to " + named + "/first"));
        QVERIFY(log.contains("request url is " + named + "/second"));
        QVERIFY(!log.contains("request url is http://127.0.0.2"));
    }
}

void TestServerRequest::redirectThroughTheProxyKeepsTheName()
{
    // The chained proxy looks the name up itself: it gets the name, checked
    // here all the same, never the address.
    ScriptedHttpServer proxy;
    QVERIFY(proxy.Listen());
    proxy.SetAnswer("http://maker.invalid/start",
                    ScriptedHttpServer::Redirect(302, "http://elsewhere.invalid:8080/next"));
    Answer answer;
    answer.body = "by name";
    proxy.SetAnswer("http://elsewhere.invalid:8080/next", answer);
    const AllowedHosts allowed(QStringLiteral("127.0.0.2:8080"));

    ProxyChain chain(QStringLiteral("127.0.0.1"), proxy.Port());
    chain.SetMethod(ProxyChain::Manual);
    NetworkAccessManager manager;
    manager.SetChainedProxy(chain);
    AnsweredRequest request;
    request.addresses = {QHostAddress(QStringLiteral("127.0.0.2"))};
    const Outcome outcome = Run(request, manager, "http://maker.invalid/start");
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.lookedUp, QStringList{"elsewhere.invalid"});
    QCOMPARE(request.Body(), QByteArray("by name"));
    QCOMPARE(proxy.Requests().size(), 2);
    QCOMPARE(proxy.Requests().at(1).headers.value("host"), QByteArray("elsewhere.invalid:8080"));
}

void TestServerRequest::notModifiedEndsWithoutResponse()
{
    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.status = 304;
    server.SetAnswer("/feed", answer);

    ServerRequest request;
    request.SetLastModified("Wed, 21 Oct 2026 07:28:00 GMT");
    const Outcome outcome = Run(request, iManager, server.Url("/feed"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(outcome.unresponsive, 0);
    QCOMPARE(request.StatusCode(), 304);
    QCOMPARE(request.ErrorCode(), 0);
    QVERIFY(!request.ResponseReceived());
    QCOMPARE(request.LastModified(), QString("Wed, 21 Oct 2026 07:28:00 GMT"));
}

void TestServerRequest::inspectorSeesFinishedRequests()
{
    RecordingInspector first;
    RecordingInspector second;
    QVERIFY(ServerRequestInspectorHook::RegisterInspector(&first));
    QVERIFY(!ServerRequestInspectorHook::RegisterInspector(&second));
    QCOMPARE(ServerRequestInspectorHook::GetInspector(), &first);

    ScriptedHttpServer server;
    QVERIFY(server.Listen());
    Answer answer;
    answer.body = "seen";
    server.SetAnswer("/seen", answer);
    const QDateTime before = QDateTime::currentDateTime();
    {
        ServerRequest request(true, nullptr);
        QCOMPARE(Run(request, iManager, server.Url("/seen")).done, 1);
    }
    ServerRequestInspectorHook::UnregisterInspector();
    QCOMPARE(ServerRequestInspectorHook::GetInspector(), nullptr);
    {
        ServerRequest request;
        QCOMPARE(Run(request, iManager, server.Url("/seen")).done, 1);
    }

    QCOMPARE(first.urls.size(), 1);
    QCOMPARE(second.urls.size(), 0);
    QCOMPARE(first.urls.first(), QUrl(QString::fromLatin1(server.Url("/seen"))));
    QCOMPARE(first.bodies.first(), QByteArray("seen"));
    QCOMPARE(first.caches.first(), true);
    QVERIFY(first.times.first() >= before.addSecs(-1));
}

QSslConfiguration TestServerRequest::ServerTls() const
{
    QFile cert(iDir.filePath("ca/server.pem"));
    QFile key(iDir.filePath("ca/server.key"));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return QSslConfiguration();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

void TestServerRequest::InstallRoot(const QString& pemFile)
{
    const QString target =
        iDir.filePath(QStringLiteral("Resources/") + ServerRequest::kTrustedRootCertificateFile);
    QFile::remove(target);
    if (!pemFile.isEmpty())
        QVERIFY(QFile::copy(iDir.filePath(pemFile), target));
}

void TestServerRequest::tlsPeerIsTrustedOnlyThroughTheShippedRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("signing CA shipped") << "ca/ca.pem" << true;
    QTest::newRow("no root file") << "" << false;
    QTest::newRow("another CA shipped") << "ca/other-ca.pem" << false;
}

void TestServerRequest::tlsPeerIsTrustedOnlyThroughTheShippedRoot()
{
    QFETCH(QString, root);
    QFETCH(bool, trusted);
    InstallRoot(root);

    const QSslConfiguration tls = ServerTls();
    QVERIFY(!tls.isNull());
    ScriptedHttpServer server;
    QVERIFY(server.Listen(tls));
    Answer answer;
    answer.body = "secret";
    server.SetAnswer("/secure", answer);

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/secure"));
    QCOMPARE(outcome.done, 1);
    if (trusted) {
        QCOMPARE(request.ErrorCode(), 0);
        QCOMPARE(request.StatusCode(), 200);
        QCOMPARE(request.Body(), QByteArray("secret"));
        QVERIFY(request.ResponseReceived());
    } else {
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(outcome.unresponsive, 1);
        QCOMPARE(request.Body(), QByteArray());
        QVERIFY(!request.ResponseReceived());
        QCOMPARE(server.Requests().size(), 0);
    }
    InstallRoot(QString());
}

void TestServerRequest::tlsRedirectWithinHttpsIsFollowed()
{
    InstallRoot("ca/ca.pem");
    ScriptedHttpServer server;
    QVERIFY(server.Listen(ServerTls()));
    server.SetAnswer("/old", ScriptedHttpServer::Redirect(301, server.Url("/new")));
    Answer answer;
    answer.body = "new";
    server.SetAnswer("/new", answer);

    ServerRequest request;
    const Outcome outcome = Run(request, iManager, server.Url("/old"));
    QCOMPARE(outcome.done, 1);
    QCOMPARE(request.StatusCode(), 200);
    QCOMPARE(request.Body(), QByteArray("new"));
    QCOMPARE(server.Requests().size(), 2);
    InstallRoot(QString());
}

void TestServerRequest::tlsRedirectGoesToTheCheckedAddressUnderItsName()
{
    // The checked address serves the name's certificate only to a client that
    // names it in the handshake (SNI), and that certificate names the host
    // alone, no address: the request succeeds only when it goes to the
    // checked address, asks for the name and checks the certificate against
    // it.
    QVERIFY(QFile::exists(iDir.filePath("ca/name.pem")));
    InstallRoot("ca/ca.pem");
    const QHostAddress checked(QStringLiteral("127.0.0.2"));
    QTcpServer probe;
    QVERIFY(probe.listen(checked, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const AllowedHosts allowed(QStringLiteral("127.0.0.2:%1").arg(port));

    QByteArray seen;
    bool answeredRequest = false;
    QProcess tls;
    tls.setWorkingDirectory(iDir.filePath("ca"));
    connect(&tls, &QProcess::readyReadStandardOutput, this, [&] {
        seen += tls.readAllStandardOutput();
        if (!answeredRequest && seen.contains("GET /hello") &&
            seen.indexOf("\r\n\r\n", seen.indexOf("GET /hello")) > 0) {
            answeredRequest = true;
            tls.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
        }
    });
    tls.start("openssl", {"s_server", "-accept", QStringLiteral("127.0.0.2:%1").arg(port), "-cert",
                          "server.pem", "-key", "server.key", "-servername", iName, "-cert2", "name.pem",
                          "-key2", "name.key", "-naccept", "1"});
    QVERIFY(tls.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("ACCEPT"), 10000);

    ScriptedHttpServer origin;
    QVERIFY(origin.Listen(ServerTls()));
    const QByteArray named = QStringLiteral("https://%1:%2").arg(iName).arg(port).toLatin1();
    origin.SetAnswer("/start", ScriptedHttpServer::Redirect(302, named + "/hello"));

    AnsweredRequest request;
    request.addresses = {checked};
    const Outcome outcome = Run(request, iManager, origin.Url("/start"));
    tls.kill();
    tls.waitForFinished(5000);
    QCOMPARE(outcome.done, 1);
    QVERIFY2(request.ErrorCode() == 0, qPrintable(request.ErrorString()));
    QCOMPARE(request.StatusCode(), 200);
    QCOMPARE(request.Body(), QByteArray("secret"));
    QVERIFY(seen.contains("Hostname in TLS extension: \"" + iName.toLatin1() + '"'));
    QVERIFY(seen.contains("Host: " + named.mid(8) + "\r\n"));
    InstallRoot(QString());
}

QTEST_GUILESS_MAIN(TestServerRequest)
#include "ServerRequestTest.moc"
