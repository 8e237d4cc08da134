// "My content": the card manager's web service on 127.0.0.1, reached only
// with its token, showing what is on the card and removing a personal item
// through the same checked writes as an install.
#include "CardFixture.h"
#include "CardRoad.h"
#include "DeviceNavFactory.h"
#include "SingletonHook.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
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
    answer.body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    return answer;
}

QByteArray Get(quint16 port, const QByteArray& path, const QByteArray& host = QByteArray())
{
    return "GET " + path +
           " HTTP/1.1\r\nHost: " + (host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host) +
           "\r\n\r\n";
}

QByteArray Post(quint16 port, const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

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

        const Answer page = Exchange(port, Get(port, path));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("favourites/home.fav"));
        QVERIFY(page.body.contains("europe.pkg"));
        QVERIFY(!page.body.contains("<b>")); // the card's names are text, never markup

        // Without the token, with another one, or under another host name: nothing.
        QCOMPARE(Exchange(port, Get(port, "/")).status, 404);
        QCOMPARE(Exchange(port, Get(port, "/0123456789abcdef0123456789abcdef/")).status, 404);
        QCOMPARE(Exchange(port, Get(port, path, "attacker.example:" + QByteArray::number(port))).status, 404);
        QCOMPARE(Exchange(port, Post(port, "/remove", "item=favourites/home.fav")).status, 404);
        QCOMPARE(Exchange(port, Get(port, path + "remove")).status, 405);

        // Only a personal item can go.
        QCOMPARE(Exchange(port, Post(port, path + "remove", "item=../system/identity.txt")).status, 409);
        QCOMPARE(Exchange(port, Post(port, path + "remove", "item=favourites")).status, 409);
        QVERIFY(!road.card.Cat(QStringLiteral("/system/identity.txt")).isEmpty());

        QCOMPARE(Exchange(port, Post(port, path + "remove", "item=favourites%2Fhome.fav")).status, 303);
        QVERIFY(road.card.Cat(QStringLiteral("/personal/favourites/home.fav")).isEmpty());
        QCOMPARE(road.card.Cat(QStringLiteral("/personal/poi/cafe.poi")), QByteArray("cafe <b>&amp;</b>"));
        QString verdict;
        QVERIFY2(road.card.Verify(&verdict), qPrintable(verdict)); // the image is clean and the jobs intact
        QVERIFY(!Exchange(port, Get(port, path)).body.contains("home.fav"));

        // A state other than up-to-date or completed ends it.
        road.manager->CheckApplicationStatus();
        QTRY_VERIFY_WITH_TIMEOUT(Exchange(port, Get(port, path)).status == 0, 10000);
    }

private:
    QTemporaryDir iDir;
    SingletonHook iHook;
};

QTEST_MAIN(CardContentTest)
#include "CardContentTest.moc"
