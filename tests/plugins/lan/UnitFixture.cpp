#include "UnitFixture.h"

#include "DeviceNavFactory.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

const QString UnitFixture::kMuid = QStringLiteral("SIMUNIT0042");

JobOrigin::JobOrigin(QObject* parent) : QTcpServer(parent)
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void JobOrigin::Serve(const QByteArray& path, const QByteArray& body, int status)
{
    iAnswers.insert(path, {status, body});
}

QString JobOrigin::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void JobOrigin::AddTwoJobs(const QString& muid)
{
    const QByteArray base = BaseUrl().toLatin1();
    const QByteArray prefix = "/ods/" + muid.toLatin1();
    Serve(prefix + "/peek", "<peek jobs=\"2\"/>");
    Serve(prefix + "/downloads.xml",
          "<downloads><url>" + base + "/files/a.bin</url><url>" + base + "/files/b.bin</url></downloads>");
    for (const char* name : {"a.bin", "b.bin"}) {
        const QByteArray content(20000, name[0]);
        Serve(QByteArray("/files/") + name, content);
        Serve(QByteArray("/files/") + name + ".md5",
              QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    }
}

void JobOrigin::onData(QTcpSocket* socket)
{
    QByteArray& buffer = iBuffers[socket];
    buffer += socket->readAll();
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
        const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
        buffer.remove(0, end + 4);
        iRequests << requestLine;
        const QList<QByteArray> parts = requestLine.split(' ');
        QByteArray target = parts.value(1);
        if (target.startsWith("http://"))
            target = target.mid(target.indexOf('/', 7));
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const QPair<int, QByteArray> answer = iAnswers.value(path, {404, "not found"});
        const bool head = parts.value(0) == "HEAD";
        socket->write("HTTP/1.1 " + QByteArray::number(answer.first) +
                      " Answer\r\nContent-Length: " + QByteArray::number(answer.second.size()) + "\r\n\r\n" +
                      (head ? QByteArray() : answer.second));
    }
}

std::unique_ptr<DeviceNav> UnitFixture::Record(const QString& muid)
{
    std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice(
        muid, QStringLiteral("USB#VID_4B44&PID_5A56#1"), DeviceNavFactory::kProductEthernet));
    device->SetState(Connected);
    return device;
}

void UnitFixture::Announce(const DeviceNav& device, const SimUnitProcess& unit)
{
    DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    store.SetIPAddress(device, QStringLiteral("127.0.0.1"));
    store.SetProperty(device, QString(),
                      DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
    store.SetProperty(device, QString(),
                      DeviceProperty(QStringLiteral("WebServerPort"), QString::number(unit.WebPort())));
}

IniFile UnitFixture::Preferences(const SimUnitProcess& unit)
{
    IniFile preferences;
    preferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"),
                            QString::number(unit.RelayPort()));
    return preferences;
}

bool UnitFixture::AllowLoopbackServices(const QString& folder)
{
    SystemConfig::SetTestPath(folder);
    QDir().mkpath(folder + QStringLiteral("/Resources"));
    QFile ini(folder + QStringLiteral("/Resources/application.ini"));
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           ini.write("[LocalProxy]\nAllowedHosts=127.0.0.1\n") > 0;
}
