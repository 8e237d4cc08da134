#include "FlashConnection.h"

#include "CoreSettings.h"
#include "FlashFrameParser.h"
#include "FlashHttpProbe.h"
#include "FlashOriginPolicy.h"
#include "FlashPolicy.h"
#include "FlashTrace.h"
#include "Logger.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

namespace {

// A page that has not finished its handshake by then never will.
constexpr int kWebSocketHandshakeTimeout = 10000;

} // namespace

double FlashConnection::sTimeScale = 1.0;

void FlashConnection::SetTimeScaleForTesting(double scale)
{
    sTimeScale = scale > 0 ? scale : 1.0;
}

FlashConnection::FlashConnection(QObject* parent, quint16 serverPort)
    : QObject(parent), iServerPort(serverPort)
{
    qRegisterMetaType<FlashMessage>();
}

FlashConnection::~FlashConnection()
{
    // Once handed to Qt WebSockets the socket is no child of ours, and who
    // frees it depends on how far the handshake got. The WebSocket goes
    // first, while the socket it writes its close frame to still exists;
    // whatever is left of the socket then goes with this connection.
    if (iWebSocket) {
        iWebSocket->disconnect(this);
        delete iWebSocket;
    }
    if (iSocket && iSocket->parent() != this)
        delete iSocket;
}

bool FlashConnection::SetSocketDescriptor(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        Logger::LogWarning("FlashConnection::SetSocketDescriptor",
                           QStringLiteral("Cannot take the socket: %1").arg(socket->errorString()));
        delete socket;
        return false;
    }
    iSocket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &FlashConnection::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &FlashConnection::disconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &FlashConnection::errorOccurred);
    QTimer::singleShot(qMax(1, int(kDecideTimeoutMs * sTimeScale)), this, &FlashConnection::onDecideTimeout);
    return true;
}

void FlashConnection::onDecideTimeout()
{
    // A framed connection may stay silent between frames; a WebSocket handshake
    // has a deadline of its own.
    if (iDone || (iMode != Mode::Undecided && iMode != Mode::HttpHead && iMode != Mode::Http))
        return;
    Logger::LogWarning(
        "FlashConnection::onDecideTimeout",
        QStringLiteral("Nothing to go by after %1 ms, dropping connection").arg(kDecideTimeoutMs));
    Drop();
}

quint16 FlashConnection::ServerPort() const
{
    return iServerPort;
}

bool FlashConnection::TakesFrames() const
{
    return iMode == Mode::Framed || iMode == Mode::WebSocket;
}

void FlashConnection::ReleaseHeld()
{
    if (iHeld.isEmpty())
        return;
    const QByteArray held = std::exchange(iHeld, {});
    if (TakesFrames())
        WriteAll(held);
}

bool FlashConnection::IsOpen() const
{
    if (iMode == Mode::WebSocket)
        return iWebSocket && iWebSocket->state() != QAbstractSocket::UnconnectedState;
    return iSocket && iSocket->state() != QAbstractSocket::UnconnectedState;
}

QString FlashConnection::ErrorString() const
{
    if (iMode == Mode::WebSocket)
        return iWebSocket ? iWebSocket->errorString() : QString();
    return iSocket ? iSocket->errorString() : QString();
}

void FlashConnection::Close()
{
    if (iMode == Mode::WebSocket) {
        if (iWebSocket)
            iWebSocket->close();
    } else if (iSocket) {
        iSocket->disconnectFromHost();
    }
}

qint64 FlashConnection::Unsent() const
{
    if (iMode == Mode::WebSocket)
        return iWebSocket ? iWebSocket->bytesToWrite() : 0;
    return iSocket ? iSocket->bytesToWrite() : 0;
}

bool FlashConnection::WriteAll(const QByteArray& bytes)
{
    if (iMode != Mode::WebSocket && iSocket && !iSocket->isOpen())
        return false; // cut off or closed: nothing more goes out
    // A page that asks and never reads would make every answer and status
    // wait in memory without end. The backlog is judged before a frame, so
    // that one large frame still goes to a page that keeps up.
    if (Unsent() > kMaxUnsentBytes) {
        Logger::LogWarning(
            "FlashConnection::WriteAll",
            QStringLiteral("The page has not taken %1 bytes sent to it, dropping connection").arg(Unsent()));
        iBuffer.clear();
        iDone = true;
        // Nothing more is to reach a page that does not read: no graceful close.
        if (iMode == Mode::WebSocket) {
            if (iWebSocket)
                iWebSocket->abort();
        } else if (iSocket) {
            iSocket->abort();
        }
        emit dropConnection();
        return false;
    }
    if (iMode == Mode::WebSocket)
        return iWebSocket && iWebSocket->sendBinaryMessage(bytes) == bytes.size();
    return iSocket && iSocket->write(bytes) == bytes.size();
}

bool FlashConnection::SendMessage(const FlashMessage& message)
{
    // An HTTP request gets its HTTP answer or nothing: frames broadcast to
    // every connection would corrupt that answer.
    if (iDone || iMode == Mode::Http) {
        Logger::LogTrace("FlashConnection::SendMessage",
                         QStringLiteral("MessageType: %1 not sent on a connection that takes no frames")
                             .arg(message.GetMessageType()));
        return false;
    }
    const QByteArray frame = FlashFrameParser::Encode(message);
    if (frame.isEmpty()) {
        Logger::LogWarning("FlashConnection::SendMessage",
                           QStringLiteral("Invalid message type: %1").arg(message.GetMessageType()));
        return false;
    }
    if (!TakesFrames()) {
        // Not known yet what the connection is: a frame sent now would come
        // before a WebSocket handshake's answer, or into an HTTP answer. It
        // waits (a little only) until the first bytes tell.
        if (iHeld.size() + frame.size() > kMaxUnsentBytes)
            return false;
        Logger::LogTrace("FlashConnection::SendMessage",
                         QStringLiteral("MessageType: %1 held until the connection shows what it is")
                             .arg(message.GetMessageType()));
        iHeld += frame;
        return true;
    }
    if (message.GetLength() == 0) {
        Logger::LogTrace("FlashConnection::SendMessage",
                         QStringLiteral("MessageType: %1").arg(message.GetMessageType()));
    } else {
        Logger::LogTrace("FlashConnection::SendMessage",
                         QStringLiteral("MessageType: %1, Length: %2, Content: %3")
                             .arg(message.GetMessageType())
                             .arg(message.GetLength())
                             .arg(FlashTrace::Content(message.GetMessageType(), *message.GetContent())));
    }
    return WriteAll(frame);
}

qint64 FlashConnection::ReadDataIntoBuffer(int limit)
{
    const qint64 room = qint64(limit) - iBuffer.size();
    if (room <= 0 || !iSocket)
        return 0;
    const QByteArray data = iSocket->read(room);
    iBuffer += data;
    return data.size();
}

bool FlashConnection::DecideMode()
{
    // Until the kind of connection is known the bytes are only looked at:
    // a WebSocket handshake must still be in the socket when it is handed on.
    const QByteArray head = iSocket->peek(FlashFrameParser::kBufferLimit);
    switch (FlashHttpProbe::Classify(head)) {
    case FlashHttpProbe::Start::Undecided:
        return false;
    case FlashHttpProbe::Start::Other: {
        // A policy request is answered with the policy document alone: a
        // frame held for the connection must not come before it. Until the
        // request is whole, a broadcast still waits.
        const QByteArray policy = QByteArrayLiteral("<policy-file-request");
        if (head.size() < policy.size() && policy.startsWith(head))
            return false;
        iMode = Mode::Framed;
        if (FlashPolicy::IsPolicyRequest(head))
            iHeld.clear();
        ReleaseHeld();
        return true;
    }
    case FlashHttpProbe::Start::HttpRequest:
        iMode = Mode::HttpHead;
        break;
    }
    switch (FlashHttpProbe::ClassifyUpgrade(head, FlashFrameParser::kBufferLimit)) {
    case FlashHttpProbe::Upgrade::WaitForMore:
        return false;
    case FlashHttpProbe::Upgrade::WebSocket:
        StartWebSocket();
        return false;
    case FlashHttpProbe::Upgrade::None:
        iMode = Mode::Http;
        ReleaseHeld();
        return true;
    }
    return false;
}

void FlashConnection::StartWebSocket()
{
    Logger::LogTrace("FlashConnection::StartWebSocket", QStringLiteral("WebSocket handshake"));
    iMode = Mode::WebSocketHandshake;
    iSocket->disconnect(this);
    // From here on Qt WebSockets owns the socket: it answers the handshake,
    // closes it when the handshake fails and gives it to the QWebSocket.
    iSocket->setParent(nullptr);
    connect(iSocket, &QAbstractSocket::disconnected, this, [this] {
        if (iMode != Mode::WebSocketHandshake)
            return;
        Logger::LogTrace("FlashConnection::StartWebSocket", QStringLiteral("handshake refused or broken"));
        iDone = true;
        emit disconnected();
    });

    iWebSocketServer =
        new QWebSocketServer(QStringLiteral("KestrovaDesk"), QWebSocketServer::NonSecureMode, this);
    iWebSocketServer->setHandshakeTimeout(kWebSocketHandshakeTimeout);
    iWebSocketServer->setMaxPendingConnections(1);
    connect(iWebSocketServer, &QWebSocketServer::originAuthenticationRequired, this,
            &FlashConnection::onOriginAuthenticationRequired);
    connect(iWebSocketServer, &QWebSocketServer::newConnection, this, &FlashConnection::onWebSocketConnected);
    iWebSocketServer->handleConnection(iSocket);
}

void FlashConnection::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator)
{
    const QString origin = authenticator->origin();
    const bool allowed = FlashOriginPolicy::IsAllowed(origin, CoreSettings::AllowedOrigins());
    authenticator->setAllowed(allowed);
    if (!allowed) {
        Logger::LogWarning(
            "FlashConnection::onOriginAuthenticationRequired",
            QStringLiteral("WebSocket from an origin that is not allowed: \"%1\"").arg(origin));
    }
}

void FlashConnection::onWebSocketConnected()
{
    QWebSocket* socket = iWebSocketServer->nextPendingConnection();
    if (!socket)
        return;
    socket->setParent(this);
    // A message that can't fit the receive buffer can never hold a frame
    // that fits; Qt WebSockets refuses it before buffering it.
    socket->setMaxAllowedIncomingMessageSize(FlashFrameParser::kBufferLimit);
    socket->setMaxAllowedIncomingFrameSize(FlashFrameParser::kBufferLimit);
    iWebSocket = socket;
    iMode = Mode::WebSocket;
    Logger::LogTrace("FlashConnection::onWebSocketConnected",
                     QStringLiteral("Origin: \"%1\"").arg(socket->origin()));
    connect(socket, &QWebSocket::binaryMessageReceived, this, &FlashConnection::onBinaryMessageReceived);
    connect(socket, &QWebSocket::textMessageReceived, this, &FlashConnection::onTextMessageReceived);
    connect(socket, &QWebSocket::disconnected, this, &FlashConnection::disconnected);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &FlashConnection::errorOccurred);
    // The handshake is answered: what was sent meanwhile follows it.
    ReleaseHeld();
}

void FlashConnection::onBinaryMessageReceived(const QByteArray& message)
{
    if (iDone)
        return;
    if (iBuffer.size() + message.size() > FlashFrameParser::kBufferLimit) {
        Logger::LogWarning(
            "FlashConnection::onBinaryMessageReceived",
            QStringLiteral("Receive buffer full without a complete frame, dropping connection"));
        Drop();
        return;
    }
    iBuffer += message;
    Parse();
}

void FlashConnection::onTextMessageReceived(const QString& message)
{
    Q_UNUSED(message)
    Logger::LogWarning("FlashConnection::onTextMessageReceived",
                       QStringLiteral("Text message on the browser link, dropping connection"));
    Drop();
}

void FlashConnection::onReadyRead()
{
    if ((iMode == Mode::Undecided || iMode == Mode::HttpHead) && !DecideMode())
        return;
    // Everything the socket holds is taken now, a buffer-full at a time: data
    // left behind would otherwise wait for the peer's next write.
    while (!iDone && iSocket) {
        ReadDataIntoBuffer(FlashFrameParser::kBufferLimit);
        QPointer<FlashConnection> self(this);
        const bool goOn = ProcessBuffer();
        if (!self || !goOn)
            return;
        if (FlashFrameParser::IsFull(iBuffer)) {
            // A frame begun that can never fit the buffer can never complete.
            Logger::LogWarning(
                "FlashConnection::onReadyRead",
                QStringLiteral("Receive buffer full without a complete frame, dropping connection"));
            Drop();
            return;
        }
        if (!iSocket || iSocket->bytesAvailable() <= 0)
            return;
    }
}

bool FlashConnection::ProcessBuffer()
{
    if (iMode == Mode::Http)
        return ServeHttp();

    if (FlashPolicy::IsPolicyRequest(iBuffer)) {
        Logger::LogTrace("FlashConnection::ProcessBuffer", QStringLiteral("policy-file-request"));
        iBuffer.clear();
        WriteAll(FlashPolicy::Document(CoreSettings::PolicyDomain(), iServerPort));
        iSocket->flush();
        return true;
    }
    Parse();
    return true;
}

bool FlashConnection::ServeHttp()
{
    QByteArray response;
    switch (FlashHttpProbe::Answer(iBuffer, FlashFrameParser::kBufferLimit, response)) {
    case FlashHttpProbe::Result::WaitForMore:
        return true;
    case FlashHttpProbe::Result::Drop:
        Logger::LogWarning("FlashConnection::ServeHttp",
                           QStringLiteral("HTTP request that is no alive probe, dropping connection"));
        Drop();
        return false;
    case FlashHttpProbe::Result::Answer:
        break;
    }
    iBuffer.clear();
    iDone = true;
    WriteAll(response);
    iSocket->flush();
    emit dropConnection();
    return false;
}

void FlashConnection::Parse()
{
    const QList<FlashMessage> messages = FlashFrameParser::Parse(iBuffer);
    QPointer<FlashConnection> self(this);
    for (const FlashMessage& message : messages) {
        Logger::LogTrace("FlashConnection::Parse",
                         QStringLiteral("MessageType: %1").arg(message.GetMessageType()));
        if (message.GetLength() != 0) {
            Logger::LogTrace("FlashConnection::Parse",
                             QStringLiteral("Message: \"%1\"")
                                 .arg(FlashTrace::Content(message.GetMessageType(), *message.GetContent())));
        }
        emit messageReceived(message);
        if (!self || iDone)
            return;
    }
}

void FlashConnection::Drop()
{
    iBuffer.clear();
    iDone = true;
    if (iMode == Mode::WebSocket) {
        if (iWebSocket)
            iWebSocket->close(QWebSocketProtocol::CloseCodeProtocolError);
    } else if (iSocket) {
        iSocket->close();
    }
    emit dropConnection();
}
