#include "TestDeviceClient.h"

#include <QHostAddress>

TestDeviceClient::TestDeviceClient(QObject* parent) : QObject(parent)
{
    connect(&iSlowTimer, &QTimer::timeout, this, [this] {
        if (iSocket)
            iReceived += iSocket->read(iBytesPerTick);
    });
}

void TestDeviceClient::ConnectTo(quint16 port)
{
    auto* socket = new QTcpSocket(this);
    Adopt(socket);
    socket->connectToHost(QHostAddress::LocalHost, port);
}

void TestDeviceClient::Adopt(QTcpSocket* socket)
{
    iSocket = socket;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &TestDeviceClient::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] { iClosed = true; });
    onReadyRead();
}

bool TestDeviceClient::IsConnected() const
{
    return iSocket && iSocket->state() == QAbstractSocket::ConnectedState;
}

void TestDeviceClient::Send(const QByteArray& bytes)
{
    iSocket->write(bytes);
}

QByteArray TestDeviceClient::Request(const QByteArray& method, const QByteArray& url,
                                     const QList<QByteArray>& headers, const QByteArray& body)
{
    QByteArray host = url.mid(url.indexOf("://") + 3);
    host = host.left(host.indexOf('/'));
    QByteArray text = method + ' ' + url + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray& line : headers)
        text += line + "\r\n";
    if (!body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

void TestDeviceClient::ReadSlowly(qint64 bytesPerTick, int intervalMs)
{
    iBytesPerTick = bytesPerTick;
    if (iSocket)
        iSocket->setReadBufferSize(bytesPerTick);
    iSlowTimer.start(intervalMs);
}

void TestDeviceClient::ReadAtFullSpeed()
{
    iSlowTimer.stop();
    if (iSocket)
        iSocket->setReadBufferSize(0);
    onReadyRead();
}

void TestDeviceClient::onReadyRead()
{
    if (iSocket && iSocket->isOpen() && !iSlowTimer.isActive())
        iReceived += iSocket->readAll();
}

qint64 TestDeviceClient::AnswerSize(bool head) const
{
    const qsizetype end = iReceived.indexOf("\r\n\r\n");
    if (end < 0)
        return -1;
    const QByteArray length = Header("Content-Length");
    if (head)
        return end + 4;
    if (length.isEmpty())
        return iClosed ? iReceived.size() : -1;
    const qint64 total = end + 4 + length.toLongLong();
    return iReceived.size() >= total ? total : -1;
}

bool TestDeviceClient::HasAnswer(bool head) const
{
    return AnswerSize(head) >= 0;
}

QByteArray TestDeviceClient::StatusLine() const
{
    return iReceived.left(iReceived.indexOf("\r\n"));
}

QByteArray TestDeviceClient::Header(const QByteArray& name) const
{
    const qsizetype end = iReceived.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = iReceived.left(end).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QByteArray TestDeviceClient::Body() const
{
    const qsizetype end = iReceived.indexOf("\r\n\r\n");
    const qint64 size = AnswerSize(false);
    if (end < 0 || size < 0)
        return QByteArray();
    return iReceived.mid(end + 4, size - end - 4);
}

void TestDeviceClient::TakeAnswer(bool head)
{
    const qint64 size = AnswerSize(head);
    if (size > 0)
        iReceived.remove(0, size);
}
