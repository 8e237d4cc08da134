#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests: every path answers as
// scripted, and every request it received can be looked at afterwards. It can
// stay silent, hold back its headers, or trickle its body, and can speak TLS.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool silent = false;   // accept, read the request, never answer
        int headerDelayMs = 0; // wait before the status line
        int bodyChunks = 1;    // the body in this many pieces...
        int chunkDelayMs = 0;  // ...with this pause before each piece
        bool endless = false;  // after the headers, the body over and over, never ending
        bool mute = false;     // after the headers, nothing, the connection kept open
    };

    struct Received
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    // With a configuration, connections speak TLS with it. Another loopback
    // address (127.0.0.2) and a given port can stand for a second server.
    bool Listen(const QSslConfiguration& tls = QSslConfiguration(),
                const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 Port() const;
    QByteArray Url(const QByteArray& path) const;

    void SetAnswer(const QByteArray& path, const Answer& answer) { iAnswers.insert(path, {answer}); }
    // One answer per request, in turn; the last one stays.
    void SetAnswers(const QByteArray& path, const QList<Answer>& answers) { iAnswers.insert(path, answers); }
    static Answer Redirect(int status, const QByteArray& location);

    const QList<Received>& Requests() const { return iRequests; }

private slots:
    void onConnection();

private:
    void onData(QTcpSocket* socket);
    void Respond(QTcpSocket* socket, const Answer& answer, bool head);
    void Flood(QTcpSocket* socket, const QByteArray& piece);

    QTcpServer* iServer = nullptr;
    bool iTls = false;
    QMap<QByteArray, QList<Answer>> iAnswers;
    QList<Received> iRequests;
    QMap<QTcpSocket*, QByteArray> iPending;
};
