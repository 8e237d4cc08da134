// "My content": the card manager's web service on 127.0.0.1, reached only
// by the browser that used its one-time token first, showing what is on the
// card and removing a personal item through the same checked writes as an
// install.
#include "CardFixture.h"
#include "CardRoad.h"
#include "DeviceNavFactory.h"
#include "SingletonHook.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

namespace {

struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    QByteArray Header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return QByteArray();
    }
};

// One raw HTTP exchange, so that the test chooses every header itself. The
// server lives on this thread: the exchange waits with the event loop running.
Answer Exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray reply;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return closed; }, 10000))
        return Answer();
    reply += socket.readAll();
    Answer answer;
    answer.status = reply.mid(9, 3).toInt();
    answer.head = reply.left(reply.indexOf("\r\n\r\n"));
    answer.body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    return answer;
}

QByteArray Get(quint16 port, const QByteArray& path, const QByteArray& cookie = QByteArray(),
               const QByteArray& host = QByteArray())
{
    return "GET " + path +
           " HTTP/1.1\r\nHost: " + (host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host) +
           (cookie.isEmpty() ? QByteArray() : "\r\nCookie: other=1; " + cookie) + "\r\n\r\n";
}

QByteArray Post(quint16 port, const QByteArray& path, const QByteArray& body, const QByteArray& cookie,
                const QByteArray& origin = QByteArray())
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           (cookie.isEmpty() ? QByteArray() : "\r\nCookie: " + cookie) +
           (origin.isEmpty() ? QByteArray() : "\r\nOrigin: " + origin) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// curl run as another user (runuser -u), or as this one; the server lives on
// this thread, so the wait keeps the event loop running. The HTTP status,
// "000" when the server answered nothing, and the Set-Cookie line.
struct CurlAnswer
{
    QByteArray status;
    QByteArray setCookie;
};

CurlAnswer Curl(const QString& user, const QString& url, const QByteArray& cookie = QByteArray())
{
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user << QStringLiteral("--") << QStringLiteral("curl");
    arguments << QStringLiteral("-s") << QStringLiteral("-D") << QStringLiteral("-") << QStringLiteral("-o")
              << QStringLiteral("/dev/null") << QStringLiteral("-w")
              << QStringLiteral("\nstatus=%{http_code}");
    if (!cookie.isEmpty())
        arguments << QStringLiteral("-H") << QString::fromLatin1("Cookie: " + cookie);
    arguments << url;
    QProcess curl;
    curl.start(user.isEmpty() ? QStringLiteral("curl") : QStringLiteral("runuser"), arguments);
    if (!QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 20000))
        curl.kill();
    CurlAnswer answer;
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("status="))
            answer.status = trimmed.mid(7);
        else if (trimmed.toLower().startsWith("set-cookie:"))
            answer.setCookie = trimmed.mid(11).trimmed();
    }
    return answer;
}

// A user of its own for one test, removed with it.
class ThrowawayUser
{
public:
    ThrowawayUser() : iName(QStringLiteral("kpcmi%1").arg(QCoreApplication::applicationPid()))
    {
        iMade = QProcess::execute(QStringLiteral("useradd"),
                                  {QStringLiteral("-M"), QStringLiteral("-N"), iName}) == 0;
    }
    ~ThrowawayUser()
    {
        if (iMade)
            QProcess::execute(QStringLiteral("userdel"), {iName});
    }
    bool IsMade() const { return iMade; }
    QString Name() const { return iName; }

private:
    QString iName;
    bool iMade = false;
};

} // namespace

class CardContentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(iDir.isValid());
        Road::SetUpProcess(iHook);
    }

    void pageTokenRemovalAndStop()
    {
        Road road(iDir.path());
        const QString personal = iDir.filePath(QStringLiteral("personal-content"));
        QVERIFY(CardFixture::Write(personal + "/personal/favourites/home.fav", "home"));
        QVERIFY(CardFixture::Write(personal + "/personal/poi/cafe.poi", "cafe <b>&amp;</b>"));
        QVERIFY(road.card.MakeCard({"--content", personal}));
        QVERIFY(road.Start(false));
        road.Arrive();
        QTRY_VERIFY_WITH_TIMEOUT(road.Last() == InstallCompleted, 30000);

        QSignalSpy pages(road.manager.get(), &SupporterManager::showWebPage);
        road.manager->StartPcmiServer();
        QCOMPARE(pages.count(), 1);
        const QUrl url(pages.first().first().toString());
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        const quint16 port = quint16(url.port());
        const QByteArray path = url.path().toLatin1();
        QVERIFY(path.size() > 20); // the token

        // The token works once: it gives the cookie and leads to the page
        // without it.
        const Answer first = Exchange(port, Get(port, path));
        QCOMPARE(first.status, 303);
        QCOMPARE(first.Header("Location"), QByteArray("/"));
        const QByteArray setCookie = first.Header("Set-Cookie");
        QVERIFY2(setCookie.contains("HttpOnly") && setCookie.contains("SameSite=Strict") &&
                     setCookie.startsWith("kestrova-pcmi-" + QByteArray::number(port) + '='),
                 setCookie.constData());
        const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));
        // Read again (another user found the address in /proc): nothing, and
        // no cookie.
        const Answer again = Exchange(port, Get(port, path));
        QCOMPARE(again.status, 404);
        QVERIFY(again.Header("Set-Cookie").isEmpty());

        const Answer page = Exchange(port, Get(port, "/", cookie));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("favourites/home.fav"));
        QVERIFY(page.body.contains("europe.pkg"));
        QVERIFY(!page.body.contains("<b>")); // the card's names are text, never markup

        // Without the cookie, with another one, or under another host name: nothing.
        QCOMPARE(Exchange(port, Get(port, "/")).status, 404);
        QCOMPARE(Exchange(port, Get(port, "/", cookie + "0")).status, 404);
        QCOMPARE(Exchange(port, Get(port, "/0123456789abcdef0123456789abcdef/")).status, 404);
        QCOMPARE(
            Exchange(port, Get(port, "/", cookie, "attacker.example:" + QByteArray::number(port))).status,
            404);
        QCOMPARE(Exchange(port, Post(port, "/remove", "item=favourites/home.fav", QByteArray())).status, 404);
        QCOMPARE(Exchange(port, Post(port, "/remove", "item=favourites/home.fav", cookie,
                                     "http://attacker.example"))
                     .status,
                 404);
        QCOMPARE(Exchange(port, Get(port, "/remove", cookie)).status, 405);

        // Only a personal item can go.
        QCOMPARE(Exchange(port, Post(port, "/remove", "item=../system/identity.txt", cookie)).status, 409);
        QCOMPARE(Exchange(port, Post(port, "/remove", "item=favourites", cookie)).status, 409);
        QVERIFY(!road.card.Cat(QStringLiteral("/system/identity.txt")).isEmpty());

        const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
        const Answer removed =
            Exchange(port, Post(port, "/remove", "item=favourites%2Fhome.fav", cookie, origin));
        QCOMPARE(removed.status, 303);
        QVERIFY(removed.Header("Location").startsWith("/?m="));
        QVERIFY(road.card.Cat(QStringLiteral("/personal/favourites/home.fav")).isEmpty());
        QCOMPARE(road.card.Cat(QStringLiteral("/personal/poi/cafe.poi")), QByteArray("cafe <b>&amp;</b>"));
        QString verdict;
        QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict)); // the image is clean and the jobs intact
        QVERIFY(!Exchange(port, Get(port, "/", cookie)).body.contains("home.fav"));

        // Asked again, the page is handed a fresh token of its own.
        road.manager->StartPcmiServer();
        QCOMPARE(pages.count(), 2);
        const QByteArray second = QUrl(pages.last().first().toString()).path().toLatin1();
        QVERIFY(second != path);
        QCOMPARE(Exchange(port, Get(port, second)).status, 303);

        // A state other than up-to-date or completed ends it.
        road.manager->CheckApplicationStatus();
        QTRY_VERIFY_WITH_TIMEOUT(Exchange(port, Get(port, "/", cookie)).status == 0, 10000);
    }

    // Another user of the machine reaches 127.0.0.1 too. With the address
    // read from /proc before the browser came, or with the cookie that the
    // browser sent to that user's server on another port, it gets nothing:
    // the connection closes before a byte is answered, and the token still
    // works for the user who runs the program.
    void anotherUserGetsNothing()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty())
            QSKIP("needs root, runuser and useradd to make a second user");
        const ThrowawayUser other;
        QVERIFY(other.IsMade());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Road road(dir.path());
        QVERIFY(road.card.MakeCard());
        QVERIFY(road.Start(false));
        road.Arrive();
        QTRY_VERIFY_WITH_TIMEOUT(road.Last() == InstallCompleted, 30000);
        QSignalSpy pages(road.manager.get(), &SupporterManager::showWebPage);
        road.manager->StartPcmiServer();
        QCOMPARE(pages.count(), 1);
        const QString url = pages.first().first().toString();
        const QString page = QUrl(url).resolved(QUrl(QStringLiteral("/"))).toString();

        QCOMPARE(Curl(other.Name(), url).status, QByteArray("000"));
        const CurlAnswer first = Curl(QString(), url);
        QCOMPARE(first.status, QByteArray("303"));
        const QByteArray cookie = first.setCookie.left(first.setCookie.indexOf(';'));
        QVERIFY(!cookie.isEmpty());
        QCOMPARE(Curl(other.Name(), page, cookie).status, QByteArray("000"));
        QCOMPARE(Curl(QString(), page, cookie).status, QByteArray("200"));

        // Each token buys a session of its own: a second browser's cookie is
        // another value, and the first one's still works.
        road.manager->StartPcmiServer();
        const CurlAnswer second = Curl(QString(), pages.last().first().toString());
        QCOMPARE(second.status, QByteArray("303"));
        const QByteArray cookie2 = second.setCookie.left(second.setCookie.indexOf(';'));
        QVERIFY(cookie2 != cookie);
        QCOMPARE(Curl(QString(), page, cookie2).status, QByteArray("200"));
        QCOMPARE(Curl(QString(), page, cookie).status, QByteArray("200"));
    }

private:
    QTemporaryDir iDir;
    SingletonHook iHook;
};

QTEST_MAIN(CardContentTest)
#include "CardContentTest.moc"
