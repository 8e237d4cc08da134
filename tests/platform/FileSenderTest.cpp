#include "FileSender.h"

#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

class TestFileSender : public QObject
{
    Q_OBJECT

private slots:
    void sendsFromTheOffset();
    void reportsAFullSocket();
    void survivesAPeerThatLeft();
    void refusesWhatIsNoFileOrSocket();
};

namespace {

QByteArray Bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

} // namespace

void TestFileSender::sendsFromTheOffset()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(Bytes(5000));
    file.flush();
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QCOMPARE(Platform::SendFileToSocket(pair[0], file.handle(), 1000, 3000), qint64(3000));
    QByteArray received(3000, 0);
    QCOMPARE(::read(pair[1], received.data(), 3000), ssize_t(3000));
    QCOMPARE(received, Bytes(5000).mid(1000, 3000));
    ::close(pair[0]);
    ::close(pair[1]);
}

void TestFileSender::reportsAFullSocket()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(Bytes(1 << 20));
    file.flush();
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    qint64 offset = 0;
    qint64 sent = 0;
    for (int i = 0;
         i < 1000 && (sent = Platform::SendFileToSocket(pair[0], file.handle(), offset, 1 << 20)) > 0; ++i)
        offset += sent;
    QCOMPARE(sent, qint64(0));
    QVERIFY(offset > 0);
    ::close(pair[0]);
    ::close(pair[1]);
}

void TestFileSender::survivesAPeerThatLeft()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(Bytes(4096));
    file.flush();
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // A broken pipe is an error to report, not the end of the process.
    QCOMPARE(Platform::SendFileToSocket(pair[0], file.handle(), 0, 4096), qint64(-1));
    QCOMPARE(Platform::SendFileToSocket(pair[0], file.handle(), 0, 4096), qint64(-1));
    ::close(pair[0]);
}

void TestFileSender::refusesWhatIsNoFileOrSocket()
{
    QCOMPARE(Platform::SendFileToSocket(-1, 0, 0, 10), qint64(-1));
    QCOMPARE(Platform::SendFileToSocket(0, -1, 0, 10), qint64(-1));
    QCOMPARE(Platform::SendFileToSocket(0, 0, 0, 0), qint64(-1));
}

QTEST_GUILESS_MAIN(TestFileSender)
#include "FileSenderTest.moc"
