#include "DeviceWebService.h"

#include <QTcpSocket>

namespace {

QByteArray Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    default:
        return "Status";
    }
}

} // namespace

HttpReply HttpReply::Xml(int status, const QByteArray& body)
{
    HttpReply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml; charset=utf-8")));
    reply.body = body;
    return reply;
}

HttpReply HttpReply::Empty(int status)
{
    HttpReply reply;
    reply.status = status;
    return reply;
}

DeviceWebService::DeviceWebService(Handler handler, QObject* parent)
    : QTcpServer(parent), iHandler(std::move(handler))
{
}

void DeviceWebService::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    iBuffers.insert(socket, QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        iBuffers.remove(socket);
        socket->deleteLater();
    });
}

void DeviceWebService::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = iBuffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = HttpMessage::HeaderEnd(buffer);
        if (end < 0) {
            if (buffer.size() > kMaxHeaderBlock)
                socket->abort();
            return;
        }
        HttpMessage request;
        if (!HttpMessage::ParseRequest(buffer.left(end), request)) {
            buffer.clear();
            Send(socket, request, HttpReply::Empty(400));
            socket->disconnectFromHost();
            return;
        }
        const qint64 length = qMax<qint64>(request.ContentLength(), 0);
        if (length > kMaxBody) {
            buffer.clear();
            Send(socket, request, HttpReply::Empty(413));
            socket->disconnectFromHost();
            return;
        }
        if (buffer.size() - end < length)
            return; // the body is still on its way
        const QByteArray body = buffer.mid(end, length);
        buffer.remove(0, end + length);
        if (!iSilent)
            Send(socket, request, iHandler(request, body));
    }
}

void DeviceWebService::Send(QTcpSocket* socket, const HttpMessage& request, const HttpReply& reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + Reason(reply.status) + "\r\n";
    out += "Server: kestrova-sim-device/1.0\r\n";
    for (const auto& header : reply.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (request.method != "HEAD")
        out += reply.body;
    socket->write(out);
}
