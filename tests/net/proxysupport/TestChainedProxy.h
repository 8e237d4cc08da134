#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A small forward proxy of our own on 127.0.0.1, standing in for the user's
// proxy behind the local one: CONNECT opens a tunnel, a request in absolute
// form is passed to its server. Keeps the header block of the first request of
// every connection, as it arrived.
class TestChainedProxy : public QObject
{
    Q_OBJECT

public:
    explicit TestChainedProxy(QObject* parent = nullptr);

    bool Listen();
    quint16 Port() const { return iServer.serverPort(); }
    const QList<QByteArray>& Requests() const { return iRequests; }

private:
    void onConnection();
    void onData(QTcpSocket* client);

    QTcpServer iServer;
    QList<QByteArray> iRequests;
};
