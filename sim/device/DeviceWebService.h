#pragma once

#include "HttpMessage.h"

#include <QHash>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// One answer of the unit's web service.
struct HttpReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static HttpReply Xml(int status, const QByteArray& body);
    static HttpReply Empty(int status);
};

// The unit's small web service: HTTP/1.1 with keep-alive, one request at a
// time per connection, every answer with a Content-Length. While silent it
// still accepts and reads, but answers nothing.
class DeviceWebService : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<HttpReply(const HttpMessage& request, const QByteArray& body)>;

    explicit DeviceWebService(Handler handler, QObject* parent = nullptr);

    void SetSilent(bool silent) { iSilent = silent; }
    bool IsSilent() const { return iSilent; }

    static constexpr qint64 kMaxHeaderBlock = 16 * 1024;
    static constexpr qint64 kMaxBody = 1024 * 1024;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(QTcpSocket* socket);
    void Send(QTcpSocket* socket, const HttpMessage& request, const HttpReply& reply);

    Handler iHandler;
    QHash<QTcpSocket*, QByteArray> iBuffers;
    bool iSilent = false;
};
