#include "FlashConnection.h"

#include "CoreSettings.h"
#include "FlashFrameParser.h"
#include "FlashHttpProbe.h"
#include "FlashPolicy.h"
#include "FlashTrace.h"
#include "Logger.h"

#include <QPointer>

FlashConnection::FlashConnection(QObject* parent, quint16 serverPort)
    : QTcpSocket(parent), iServerPort(serverPort)
{
    qRegisterMetaType<FlashMessage>();
    connect(this, &QTcpSocket::readyRead, this, &FlashConnection::onReadyRead);
}

FlashConnection::~FlashConnection() = default;

quint16 FlashConnection::ServerPort() const
{
    return iServerPort;
}

bool FlashConnection::WriteAll(const QByteArray& bytes)
{
    return write(bytes) == bytes.size();
}

bool FlashConnection::WriteUInt32(quint32 value)
{
    return WriteAll(FlashFrameParser::EncodeUInt32(value));
}

bool FlashConnection::SendMessage(const FlashMessage& message)
{
    // An HTTP request gets its HTTP answer or nothing: frames broadcast to
    // every connection would corrupt that answer.
    if (iMode == Mode::Http) {
        Logger::LogTrace(
            "FlashConnection::SendMessage",
            QStringLiteral("MessageType: %1 not sent on an HTTP connection").arg(message.GetMessageType()));
        return false;
    }
    const QByteArray type = message.GetMessageType().toLatin1();
    if (type.size() != FlashFrameParser::kMarkerSize) {
        Logger::LogWarning("FlashConnection::SendMessage",
                           QStringLiteral("Invalid message type: %1").arg(message.GetMessageType()));
        return false;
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

    if (!WriteAll(FlashFrameParser::StartMarker()) || !WriteAll(type) || !WriteUInt32(message.GetID()) ||
        !WriteUInt32(message.GetLength()))
        return false;
    if (message.GetLength() != 0 && !WriteAll(*message.GetContent()))
        return false;
    return WriteAll(FlashFrameParser::EndMarker());
}

qint64 FlashConnection::ReadDataIntoBuffer(int limit)
{
    const qint64 room = qint64(limit) - iBuffer.size();
    if (room <= 0)
        return 0;
    const QByteArray data = read(room);
    iBuffer += data;
    return data.size();
}

void FlashConnection::onReadyRead()
{
    // Everything the socket holds is taken now, a buffer-full at a time: data
    // left behind would otherwise wait for the peer's next write.
    while (!iDone) {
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
        if (bytesAvailable() <= 0)
            return;
    }
}

bool FlashConnection::ProcessBuffer()
{
    if (iMode == Mode::Undecided) {
        switch (FlashHttpProbe::Classify(iBuffer)) {
        case FlashHttpProbe::Start::Undecided:
            return true;
        case FlashHttpProbe::Start::HttpRequest:
            iMode = Mode::Http;
            break;
        case FlashHttpProbe::Start::Other:
            iMode = Mode::Framed;
            break;
        }
    }
    if (iMode == Mode::Http)
        return ServeHttp();

    if (FlashPolicy::IsPolicyRequest(iBuffer)) {
        Logger::LogTrace("FlashConnection::onReadyRead", QStringLiteral("policy-file-request"));
        iBuffer.clear();
        WriteAll(FlashPolicy::Document(CoreSettings::PolicyDomain(), iServerPort));
        flush();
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
        Logger::LogWarning("FlashConnection::onReadyRead",
                           QStringLiteral("HTTP request that is no alive probe, dropping connection"));
        Drop();
        return false;
    case FlashHttpProbe::Result::Answer:
        break;
    }
    iBuffer.clear();
    iDone = true;
    WriteAll(response);
    flush();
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
    close();
    emit dropConnection();
}
