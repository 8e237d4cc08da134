#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QHash>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QFile;
class QTcpSocket;

// HTTP/1.1 on the loopback address, one request at a time per connection
// (keep-alive). Every request is logged as "METHOD TARGET" and handed to the
// handler; its answer is written back, file bodies in pieces as the socket
// drains, HEAD answers without a body.
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);

    // The services vanish from the network: no more listening (connections are
    // refused) and every open connection closed, until GoOnline listens again
    // on the same port.
    void GoOffline();
    bool GoOnline();
    bool IsOffline() const { return iOfflinePort != 0; }
    // Sends the held answers of requests whose path starts with the prefix;
    // returns how many.
    int Release(const QString& pathPrefix);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection
    {
        QByteArray input;
        QFile* file = nullptr;
        qint64 remaining = 0;
        bool closeWhenSent = false;
        bool stalled = false;
        qint64 rate = 0;   // bytes per second; 0: no pacing
        qint64 budget = 0; // bytes that may go out before the next tick
        bool endless = false;
    };

    void onReadyRead(QTcpSocket* socket);
    bool TakeRequest(Connection& connection, HttpRequest& request, bool& bad);
    void Send(QTcpSocket* socket, const HttpRequest& request, const HttpResponse& response);
    void Pump(QTcpSocket* socket);
    void PumpEndless(QTcpSocket* socket);
    void Finish(QTcpSocket* socket, Connection& connection);
    void onPaceTick();

    Handler iHandler;
    QHash<QTcpSocket*, Connection> iConnections;
    quint16 iOfflinePort = 0;
    struct Held
    {
        QTcpSocket* socket;
        HttpRequest request;
        HttpResponse response;
    };
    QList<Held> iHeld;
    QTimer* iPacer = nullptr;
};
