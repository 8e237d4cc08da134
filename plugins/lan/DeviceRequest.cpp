#include "DeviceRequest.h"

#include "DeviceNav.h"
#include "DeviceStatusInlineServer.h"
#include "HttpDate.h"
#include "Logger.h"
#include "QueuedRequest.h"

DeviceRequest::DeviceRequest(QObject* parent) : ServerRequest(parent)
{
    SetAnswerKind(AnswerKind::DeviceDocument);
}

void DeviceRequest::Send(const NetworkAccessManager& manager, const DeviceNav& device,
                         const QueuedRequest& request)
{
    const QString address = DeviceStatusInlineServer::GetInstance().GetIPAddress(device);
    const bool post = request.iMethod == RequestMethod::Post;
    if (post)
        AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
    SendRequest(manager, DeviceUrl(address, DevicePort(device), request.iPath), nullptr, request.MethodName(),
                post ? request.iBody : QByteArray(), true);
}

QUrl DeviceRequest::DeviceUrl(const QString& address, int port, const QString& path)
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(address).arg(port).arg(path));
}

int DeviceRequest::DevicePort(const DeviceNav& device)
{
    const DeviceProperty property = DeviceStatusInlineServer::GetInstance().GetProperty(
        device, QString(), QStringLiteral("WebServerPort"));
    bool ok = false;
    const int port = property.GetString().trimmed().toInt(&ok, 10);
    return ok && port > 0 && port < 65536 ? port : kDefaultPort;
}

QDate DeviceRequest::GetDateFromReply() const
{
    static const char* const kTag = "DeviceRequest::GetDateFromReply";
    const QByteArray value = GetHeader("date");
    if (value.isEmpty()) {
        Logger::LogInformation(kTag, QStringLiteral("no date in reply"));
        return QDate();
    }
    Logger::LogInformation(kTag, QStringLiteral("Date in reply: %1").arg(QString::fromLatin1(value)));
    const QDate date = HttpDate::Parse(QString::fromLatin1(value));
    Logger::LogInformation(kTag, QStringLiteral("Parsed date: %1").arg(date.toString(Qt::ISODate)));
    return date;
}
