#include "TestDeviceServer.h"

#include "DeviceNavFactory.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "Logger.h"
#include "LoopbackPeer.h"
#include "UnitKindTable.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QXmlStreamReader>

#include <memory>

namespace {

const char* const kTag = "TestDeviceServer";

} // namespace

TestDeviceServer::TestDeviceServer(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &TestDeviceServer::onNewConnection);
}

TestDeviceServer::~TestDeviceServer() = default;

bool TestDeviceServer::Listen(quint16 port)
{
    const bool listening = listen(QHostAddress::LocalHost, port);
    if (!listening) {
        Logger::LogWarning("TestDeviceServer::Listen",
                           QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(errorString()));
    }
    return listening;
}

void TestDeviceServer::onNewConnection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        // A simulated device is the user's test tool's: another user of
        // this machine announces none.
        QString reason;
        if (!Platform::LoopbackPeer::IsSameUser(socket->peerAddress(), socket->peerPort(),
                                                socket->localAddress(), socket->localPort(), &reason)) {
            Logger::LogWarning("TestDeviceServer::onNewConnection",
                               QStringLiteral("Refused a connection of another user (%1)").arg(reason));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        iBuffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, &TestDeviceServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            iBuffers.remove(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            Read(socket);
    }
}

void TestDeviceServer::onReadyRead()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        Read(socket);
}

void TestDeviceServer::Read(QTcpSocket* socket)
{
    if (!iBuffers.contains(socket))
        return;

    QByteArray& buffer = iBuffers[socket];
    while (socket->bytesAvailable() > 0 && !buffer.contains('>')) {
        buffer += socket->read(kReadPiece);
        if (buffer.size() > kMaximumRequest) {
            Logger::LogWarning(kTag, QStringLiteral("Request too long; connection closed"));
            iBuffers.remove(socket);
            socket->disconnectFromHost();
            return;
        }
    }
    if (!buffer.contains('>'))
        return;

    const QByteArray request = buffer;
    buffer.clear();
    if (Handle(request))
        socket->write("<ok />");
    socket->disconnectFromHost();
}

quint32 TestDeviceServer::DefaultProductId()
{
    const UnitKind* kind = UnitKindTable::Instance().FirstInDash();
    return kind ? kind->productId : 0;
}

bool TestDeviceServer::ParseProductId(const QString& text, quint32& productId)
{
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        productId = DefaultProductId();
        return true;
    }
    bool ok = false;
    const bool hex = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const uint parsed = hex ? value.mid(2).toUInt(&ok, 16) : value.toUInt(&ok, 10);
    if (ok)
        productId = parsed;
    return ok;
}

bool TestDeviceServer::Handle(const QByteArray& request)
{
    QXmlStreamReader reader(request);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            break;
    }
    // Everything up to the first ">" arrives; an element left open is fine.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        Logger::LogWarning(kTag, QStringLiteral("Ignored: %1").arg(reader.errorString()));
        return false;
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("device"))
        return false;

    const QXmlStreamAttributes attributes = reader.attributes();
    const auto value = [&attributes](const char* name) {
        return attributes.value(QLatin1String(name)).toString();
    };
    const QString muid = value("pnd_muid");
    const QString address = value("pnd_webserver_ipaddress");
    const QString action = value("action");
    const QString anyAddress = value("pnd_any_ipaddress");
    const QString webPort = value("pnd_webserver_port");

    quint32 productId = 0;
    if (!ParseProductId(value("pnd_product_id"), productId)) {
        Logger::LogWarning(kTag,
                           QStringLiteral("Ignored: bad pnd_product_id \"%1\"").arg(value("pnd_product_id")));
        return false;
    }
    if (!anyAddress.isEmpty() && anyAddress != QLatin1String("true") &&
        anyAddress != QLatin1String("false")) {
        Logger::LogWarning(kTag, QStringLiteral("Ignored: pnd_any_ipaddress must be true or false"));
        return false;
    }
    bool portOk = webPort.isEmpty();
    if (!portOk) {
        const uint port = webPort.toUInt(&portOk);
        portOk = portOk && port > 0 && port <= 65535;
    }
    if (!portOk) {
        Logger::LogWarning(kTag, QStringLiteral("Ignored: bad pnd_webserver_port \"%1\"").arg(webPort));
        return false;
    }

    std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice(muid, value("pnd_usbid"), productId));
    if (!device) {
        Logger::LogWarning(kTag,
                           QStringLiteral("Ignored: no device of product id 0x%1").arg(productId, 0, 16));
        return false;
    }
    const QString path = value("pnd_path");
    if (!path.isEmpty()) {
        // A storage unit's volume. It must be there when the unit arrives; on
        // its way out it may already be gone.
        if (UnitKindTable::KindOf(productId).networkLink) {
            Logger::LogWarning(kTag, QStringLiteral("Ignored: pnd_path is for storage units only"));
            return false;
        }
        if (QDir::isRelativePath(path) || (action == QLatin1String("connect") && !QFileInfo(path).isDir())) {
            Logger::LogWarning(
                kTag, QStringLiteral("Ignored: pnd_path \"%1\" is not an existing folder").arg(path));
            return false;
        }
        device->SetPath(QDir::cleanPath(path).toStdWString());
    }
    Logger::LogInformation(kTag, QStringLiteral("%1 %2 at %3").arg(action, muid, address));

    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    if (action == QLatin1String("connect")) {
        device->SetState(Connected);
        store.SetIPAddress(*device, address);
        if (!webPort.isEmpty())
            store.SetProperty(*device, QString(), DeviceProperty(QStringLiteral("WebServerPort"), webPort));
        if (!anyAddress.isEmpty())
            store.SetProperty(*device, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), anyAddress));
        emit deviceAdded(*device);
    } else if (action == QLatin1String("disconnect")) {
        store.SetIPAddress(*device, QString());
        emit deviceRemoved(*device);
    } else if (action == QLatin1String("trigger")) {
        emit trigger();
    } else if (action == QLatin1String("jobStatusStart")) {
        emit jobStatusStart();
    } else if (action == QLatin1String("jobStatusStop")) {
        emit jobStatusStop();
    }
    return true;
}
