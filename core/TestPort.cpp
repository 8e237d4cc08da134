#include "TestPort.h"

#include "Logger.h"

#include <QHostAddress>
#include <QTcpSocket>

TestPort::TestPort(quint16 port, QObject* parent) : TestPort(QString(), port, parent) {}

TestPort::TestPort(const QString& host, quint16 port, QObject* parent)
    : QObject(parent), iHost(host), iPort(port)
{
}

TestPort::~TestPort() = default;

quint16 TestPort::Port() const
{
    return iPort;
}

const QString& TestPort::Host() const
{
    return iHost;
}

void TestPort::StartTest()
{
    if (iSocket)
        return; // a test is under way
    iSocket = new QTcpSocket(this);
    connect(iSocket, &QTcpSocket::connected, this, &TestPort::onConnected);
    connect(iSocket, &QTcpSocket::errorOccurred, this, &TestPort::onError);
    const QString host = iHost.isEmpty() ? QHostAddress(QHostAddress::LocalHost).toString() : iHost;
    Logger::LogTrace("TestPort::StartTest", QStringLiteral("Host: %1, Port: %2").arg(host).arg(iPort));
    iSocket->connectToHost(host, iPort);
}

void TestPort::onConnected()
{
    QTcpSocket* socket = iSocket;
    iSocket = nullptr;
    if (socket) {
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    emit done(false);
}

void TestPort::onError()
{
    QTcpSocket* socket = iSocket;
    iSocket = nullptr;
    if (!socket)
        return; // the error of a socket already given up
    socket->disconnect(this);
    socket->deleteLater();
    emit done(true);
}
