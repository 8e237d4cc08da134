#include "TestRelayServer.h"

#include <QTcpSocket>

TestRelayServer::TestRelayServer(QObject* parent) : QObject(parent)
{
    connect(&iServer, &QTcpServer::newConnection, this, &TestRelayServer::onConnection);
}

bool TestRelayServer::Listen()
{
    if (!iServer.listen(QHostAddress::LocalHost, 0))
        return false;
    iPort = iServer.serverPort();
    return true;
}

void TestRelayServer::StopListening()
{
    iServer.close();
}

bool TestRelayServer::ListenAgain()
{
    return iServer.listen(QHostAddress::LocalHost, iPort);
}

void TestRelayServer::onConnection()
{
    while (QTcpSocket* socket = iServer.nextPendingConnection()) {
        socket->setParent(this);
        if (!iControl && iControlReceived.isEmpty()) {
            iControl = socket;
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { iControlReceived += socket->readAll(); });
        } else {
            iData.append(socket);
        }
    }
}

void TestRelayServer::SendControl(const QByteArray& bytes)
{
    if (iControl)
        iControl->write(bytes);
}

void TestRelayServer::CloseControl()
{
    if (iControl)
        iControl->disconnectFromHost();
}

QTcpSocket* TestRelayServer::TakeData(int index)
{
    return iData.value(index);
}
