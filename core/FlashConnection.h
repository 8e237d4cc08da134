#pragma once

#include "FlashMessage.h"
#include "harborcore_export.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>

class QTcpSocket;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// One browser connection. It reads frames and emits them as messages; a
// policy request is answered with the cross-domain policy, and a connection
// that begins with an HTTP request line is served only as the alive probe.
//
// A page of today's browsers can't open a plain socket, so a connection that
// begins with a WebSocket handshake from an allowed origin is upgraded: from
// then on each binary message carries the bytes of one or more frames, in
// both directions, and everything above the framing stays the same.
class HARBORCORE_EXPORT FlashConnection : public QObject
{
    Q_OBJECT

public:
    // What may wait for a page that does not read: when more than this is
    // still unsent as the next frame is due, the connection is given up.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // A connection that has not shown what it is (a frame, a policy request,
    // a whole HTTP request head) by then is dropped: idle connections must not
    // hold the link's places.
    static constexpr int kDecideTimeoutMs = 10000;
    // Shortens kDecideTimeoutMs by the factor, for tests.
    static void SetTimeScaleForTesting(double scale);

    FlashConnection(QObject* parent, quint16 serverPort);
    ~FlashConnection() override;

    // Takes over an accepted socket; false when the descriptor is unusable.
    bool SetSocketDescriptor(qintptr descriptor);

    // Writes one frame; false at the first write the socket did not take
    // whole, and false without writing on a connection that is an HTTP request.
    bool SendMessage(const FlashMessage& message);

    quint16 ServerPort() const;
    // True once the connection is known to speak frames (its first bytes
    // were a frame or policy request, or its WebSocket handshake is done).
    // Frames sent before are held and go out then; an HTTP request drops them.
    bool TakesFrames() const;
    // The peer is still connected.
    bool IsOpen() const;
    QString ErrorString() const;
    // Lets what was written reach the peer, then closes; disconnected()
    // follows once the connection is down.
    void Close();

signals:
    void messageReceived(FlashMessage message);
    // The connection is done with (answered or unusable); the owner closes
    // and releases it.
    void dropConnection();
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError socketError);

public slots:
    void onReadyRead();

private slots:
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator);
    void onWebSocketConnected();
    void onBinaryMessageReceived(const QByteArray& message);
    void onTextMessageReceived(const QString& message);

private:
    enum class Mode
    {
        Undecided,
        HttpHead, // an HTTP request whose head is still arriving
        Http,
        Framed,
        WebSocketHandshake, // the socket is with Qt WebSockets until it answers
        WebSocket
    };

    // Decides what the connection is from its first bytes; false while they
    // don't tell yet or when the connection was handed on.
    bool DecideMode();
    void StartWebSocket();
    qint64 ReadDataIntoBuffer(int limit);
    bool WriteAll(const QByteArray& bytes);
    // Sends (or forgets, for an HTTP request) the frames held while the kind
    // of connection was not known.
    void ReleaseHeld();
    qint64 Unsent() const;
    // False when the connection was dropped or answered for good.
    bool ProcessBuffer();
    bool ServeHttp();
    void Parse();
    void Drop();

    void onDecideTimeout();

    static double sTimeScale;
    quint16 iServerPort;
    QPointer<QTcpSocket> iSocket;
    QWebSocketServer* iWebSocketServer = nullptr;
    QPointer<QWebSocket> iWebSocket;
    QByteArray iBuffer;
    QByteArray iHeld;
    Mode iMode = Mode::Undecided;
    bool iDone = false;
};
