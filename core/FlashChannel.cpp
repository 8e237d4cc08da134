#include "FlashChannel.h"

#include "CoreSettings.h"
#include "FlashConnection.h"
#include "FlashDocuments.h"
#include "FlashTrace.h"
#include "Logger.h"
#include "TestPort.h"
#include "XmlGuard.h"

#include <QHostAddress>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

FlashChannel::FlashChannel(QObject* parent) : QObject(parent)
{
    iServer.SetBaseSocketPort(iProtocolPort);
    connect(&iServer, &FlashServer::messageReceived, this, &FlashChannel::onMessageReceived);
    connect(&iServer, &FlashServer::browserConnected, this, &FlashChannel::onBrowserConnected);
    connect(&iServer, &FlashServer::browserDisconnected, this, &FlashChannel::onBrowserDisconnected);
    connect(&iServer, &FlashServer::sendStatus, this, &FlashChannel::onSendStatus);
    connect(&iServer, &FlashServer::error, this, &FlashChannel::onSocketError);
}

FlashChannel::~FlashChannel()
{
    iServer.disconnect(this);
}

void FlashChannel::Listen(quint16 port)
{
    if (iServer.isListening())
        iServer.close();
    iProtocolPort = port;
    iServer.SetBaseSocketPort(port);
    if (iPortTest) {
        iPortTest->disconnect(this);
        iPortTest->deleteLater();
    }
    iPortTest = new TestPort(port, this);
    connect(iPortTest, &TestPort::done, this, &FlashChannel::onTestPortDone);
    iPortTest->StartTest();
}

void FlashChannel::onTestPortDone(bool isFree)
{
    auto* test = qobject_cast<TestPort*>(sender());
    if (test) {
        test->deleteLater();
        if (test != iPortTest)
            return; // outdated by a later Listen
        iPortTest = nullptr;
    }
    const quint16 port = test ? test->Port() : iProtocolPort;

    if (isFree) {
        if (iServer.listen(QHostAddress(QHostAddress::LocalHost), port)) {
            if (port == 0) {
                // Any free port was asked for: from now on the one we got.
                iProtocolPort = iServer.serverPort();
                iServer.SetBaseSocketPort(iProtocolPort);
            }
            Logger::LogInformation("FlashChannel::onTestPortDone",
                                   QStringLiteral("Listening on port %1").arg(iServer.serverPort()));
        } else {
            Logger::LogWarning(
                "FlashChannel::onTestPortDone",
                QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(iServer.errorString()));
        }
    } else {
        Logger::LogWarning("FlashChannel::onTestPortDone", QStringLiteral("Port %1 is in use").arg(port));
    }
    emit testDone(port == 0 ? iProtocolPort : port);
}

void FlashChannel::Stop()
{
    if (iServer.isListening())
        iServer.close();
}

bool FlashChannel::IsListening() const
{
    return iServer.isListening();
}

void FlashChannel::AcceptConnections()
{
    iServer.AcceptConnections();
}

bool FlashChannel::IsBrowserConnected() const
{
    return iBrowserConnected;
}

quint16 FlashChannel::ProtocolPort() const
{
    return iProtocolPort;
}

void FlashChannel::SetApplicationVersion(const QString& version)
{
    iApplicationVersion = version;
}

QString FlashChannel::Namespace()
{
    return CoreSettings::WebConnectorNamespace();
}

void FlashChannel::onBrowserConnected()
{
    iBrowserConnected = true;
    emit browserConnected();
}

void FlashChannel::onBrowserDisconnected()
{
    iBrowserConnected = false;
    emit browserDisconnected();
}

void FlashChannel::onSocketError(QAbstractSocket::SocketError)
{
    // The server has already given up the connection and keeps listening.
}

void FlashChannel::Reply(FlashConnection& connection, const char* type, quint32 id, const QByteArray& content)
{
    FlashMessage reply(QString::fromLatin1(type), id);
    if (!content.isEmpty())
        reply.SetContent(content);
    connection.SendMessage(reply);
}

FlashMessage FlashChannel::DeviceMessage() const
{
    FlashMessage message(QStringLiteral("DEST"), 0);
    message.SetContent(FlashDocuments::Device(iDevice, Namespace()));
    return message;
}

void FlashChannel::onMessageReceived(FlashConnection& connection, const FlashMessage& message)
{
    const QString& type = message.GetMessageType();
    Logger::LogTrace("FlashChannel::onMessageReceived", QStringLiteral("MessageType: %1").arg(type));

    if (type == QLatin1String("PING")) {
        Reply(connection, "PONG", message.GetID());
    } else if (type == QLatin1String("VERS")) {
        Reply(connection, "VERS", message.GetID(), FlashDocuments::Application(iApplicationVersion));
    } else if (type == QLatin1String("HAND")) {
        Reply(connection, "HAND", kHandshakeId);
        connection.SendMessage(DeviceMessage());
    } else if (type == QLatin1String("JOBS")) {
        OnSubscription(connection, message, false);
    } else if (type == QLatin1String("JOBP")) {
        OnSubscription(connection, message, true);
    } else if (type == QLatin1String("ASSO")) {
        QString userId;
        QString muid;
        if (FlashDocuments::ReadAssociationCheck(message.GetContent(), userId, muid))
            emit deviceAssociate(userId);
    } else if (type == QLatin1String("TOKN")) {
        OnTokenRequest(message);
    } else if (type == QLatin1String("MUID")) {
        QString muid;
        QString category;
        if (FlashDocuments::ReadDeviceSelection(message.GetContent(), muid, category))
            emit accountSelected(muid);
    } else if (type == QLatin1String("LIST")) {
        emit trigger();
    } else if (type == QLatin1String("REFU")) {
        emit refreshNewItems();
    } else if (type == QLatin1String("PAUS")) {
        emit downloadsPause();
    } else if (type == QLatin1String("RESM")) {
        emit downloadsResume();
    } else {
        Reply(connection, "RUKM", message.GetID());
    }
}

void FlashChannel::OnSubscription(FlashConnection& connection, const FlashMessage& message, bool progress)
{
    FlashDocuments::Subscription subscription;
    if (!FlashDocuments::ReadSubscription(message.GetContent(), subscription))
        return;
    // MUIDs are compared in upper case everywhere.
    const QString current = QString::fromStdWString(iDevice.MUID());
    if (subscription.iMUID.compare(current, Qt::CaseInsensitive) != 0)
        emit accountSelected(subscription.iMUID);

    if (subscription.iInterval == 0) {
        iServer.RemoveSubscriber(&connection);
        if (iServer.SubscriberCount() == 0) {
            if (progress)
                emit progressStop();
            else
                emit statusStop();
        }
        return;
    }
    iServer.AddSubscriber(&connection, message.GetID());
    if (progress)
        emit progressStart(subscription.iInterval);
    else
        emit statusStart(subscription.iInterval);
}

void FlashChannel::OnTokenRequest(const FlashMessage& message)
{
    if (message.GetContent()) {
        Logger::LogTrace("FlashChannel::OnTokenRequest",
                         QStringLiteral("WA -> SA: %1").arg(FlashTrace::RedactTokens(*message.GetContent())));
    }
    FlashDocuments::TokenRequest request;
    if (!FlashDocuments::ReadTokenRequest(message.GetContent(), request))
        return;
    const QByteArray forDevice = FlashDocuments::TokenRequestToDevice(Namespace(), request);
    Logger::LogTrace("FlashChannel::OnTokenRequest",
                     QStringLiteral("SA -> PND: %1").arg(FlashTrace::RedactTokens(forDevice)));
    emit authenticationSubstitutionTokenRequest(forDevice);
}

void FlashChannel::onStatus(QByteArray status)
{
    iServer.BroadcastStatus(status);
}

void FlashChannel::onSendStatus(FlashConnection& connection, QByteArray status, quint32 id)
{
    const char* type = status.contains("<jobprogress") ? "JOBP" : "JOBS";
    FlashMessage message(QString::fromLatin1(type), id);
    message.SetContent(status);
    connection.SendMessage(message);
}

void FlashChannel::onDeviceStateChanged(DeviceNav device)
{
    iDevice = device;
    iServer.SendMessage(DeviceMessage());
}

void FlashChannel::onDeviceAssociation(bool success)
{
    FlashMessage message(QStringLiteral("ASSA"), 0);
    message.SetContent(
        FlashDocuments::AssociationResult(Namespace(), QString::fromStdWString(iDevice.MUID()), success));
    iServer.SendMessage(message);
}

void FlashChannel::onAuthenticationSubstitutionTokenResponse(int statusCode, QByteArray response)
{
    const char* tag = "FlashChannel::onAuthenticationSubstitutionTokenResponse";
    Logger::LogTrace(tag, QStringLiteral("PND -> SA: Status code: %1").arg(statusCode));
    Logger::LogTrace(tag, QStringLiteral("PND -> SA: Response: %1").arg(FlashTrace::RedactTokens(response)));

    QString deviceId;
    QString token;
    if (!FlashDocuments::ReadTokenResponse(response, deviceId, token) || deviceId.isEmpty() ||
        token.isEmpty()) {
        Logger::LogWarning(tag, QStringLiteral("No device id or token in the device's answer"));
        return;
    }
    FlashMessage message(QStringLiteral("TOKR"), 0);
    message.SetContent(FlashDocuments::TokenResponse(Namespace(), deviceId, statusCode, token));
    Logger::LogTrace(tag,
                     QStringLiteral("SA -> WA: %1").arg(FlashTrace::RedactTokens(*message.GetContent())));
    iServer.SendMessage(message);
}

void FlashChannel::AddFragmentXML(QXmlStreamWriter& writer, const QString& fragment)
{
    if (!XmlGuard::Admit(fragment))
        return;
    QXmlStreamReader reader(fragment);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            writer.writeStartElement(reader.name().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                writer.writeAttribute(attribute.name().toString(), attribute.value().toString());
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        default:
            break;
        }
    }
}
