#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

// A small HTTP/1.1 server on the loopback address for the network pieces:
// each path has a canned answer, and every request is recorded.
class LocalHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // An answer with this status is never sent: the request hangs.
    static constexpr int kNoAnswer = 0;
    // 200 with a body that never ends (no length), as fast as the client reads.
    static constexpr int kEndless = -1;
    // 200 with the body's length, then its bytes one every kTrickleMs.
    static constexpr int kTrickle = -2;
    static constexpr int kTrickleMs = 50;

    explicit LocalHttpServer(QObject* parent = nullptr) : QTcpServer(parent)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    }

    void SetAnswer(const QByteArray& path, int status, const QByteArray& body,
                   const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        iAnswers.insert(path, {status, body, headers});
    }

    QString Url(const QByteArray& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QString::fromLatin1(path));
    }

    QList<Request> iRequests;

signals:
    void requestServed();

private slots:
    void onNewConnection()
    {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = iBuffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            const int length = request.headers.value("content-length").toInt();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            iRequests.append(request);

            const QByteArray path = QUrl::fromEncoded(request.path).path(QUrl::FullyEncoded).toLatin1();
            const Answer answer = iAnswers.value(path, Answer{404, "not found", {}});
            emit requestServed();
            if (answer.status == kNoAnswer)
                continue;
            if (answer.status == kEndless || answer.status == kTrickle) {
                Misbehave(socket, answer);
                continue;
            }
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
            for (const auto& header : answer.headers)
                response += header.first + ": " + header.second + "\r\n";
            response +=
                "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
            socket->write(response);
        }
    }

    void Misbehave(QTcpSocket* socket, const Answer& answer)
    {
        if (answer.status == kEndless) {
            socket->write("HTTP/1.1 200 OK\r\n\r\n");
            const QByteArray piece(16384, 'e');
            const auto flood = [socket, piece] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 65536)
                    socket->write(piece);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, flood);
            flood();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\n\r\n");
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
            if (*sent >= body.size()) {
                timer->stop();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(kTrickleMs);
    }

    QHash<QByteArray, Answer> iAnswers;
    QHash<QTcpSocket*, QByteArray> iBuffers;
};
