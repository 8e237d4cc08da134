#include "FlashDocuments.h"

#include "DeviceNav.h"
#include "DeviceStatusInlineServer.h"
#include "FlashChannel.h"
#include "UnitKindTable.h"
#include "XmlGuard.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace {

// Writes one document into a byte array: declaration, then what body writes.
QByteArray Write(const std::function<void(QXmlStreamWriter&)>& body)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument(QStringLiteral("1.0"));
    body(writer);
    writer.writeEndDocument();
    return bytes;
}

enum class Match
{
    Continue,
    Stop
};

// Reads the content and hands every start element of that name to take.
// True when at least one matched and the document was well-formed up to
// where reading ended.
bool Read(const QByteArray* content, const QStringList& names,
          const std::function<Match(const QXmlStreamAttributes&)>& take)
{
    if (!content || content->isEmpty() || !XmlGuard::Admit(*content))
        return false;
    QXmlStreamReader reader(*content);
    bool found = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!names.contains(reader.name().toString()))
            continue;
        found = true;
        if (take(reader.attributes()) == Match::Stop)
            return !reader.hasError();
    }
    return found && !reader.hasError();
}

QString Attribute(const QXmlStreamAttributes& attributes, const char* name)
{
    return attributes.value(QLatin1String(name)).toString();
}

} // namespace

QByteArray FlashDocuments::Application(const QString& applicationVersion)
{
    QString version;
    QString build;
    const qsizetype dot = applicationVersion.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        version = applicationVersion.left(dot);
        build = applicationVersion.mid(dot + 1);
    }
    return Write([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("application"));
        writer.writeAttribute(QStringLiteral("version"), version);
        writer.writeAttribute(QStringLiteral("build"), build);
        writer.writeEndElement();
    });
}

QByteArray FlashDocuments::Device(const DeviceNav& device, const QString& nameSpace)
{
    const DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
    const DeviceState state = device.State();
    // A device that has not told its MUID yet is not reported by it.
    const QString muid = state == WaitOnMUID ? QString() : QString::fromStdWString(device.MUID());
    const QString vehicle = store.GetVehicleInfo(device);
    const QString changed = store.GetDeviceStatusChanged(device);
    return Write([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("device"));
        writer.writeAttribute(QStringLiteral("xmlns"), nameSpace);
        writer.writeAttribute(QStringLiteral("status"), StatusText(state));
        writer.writeAttribute(QStringLiteral("connected"), ConnectedText(state));
        writer.writeAttribute(QStringLiteral("muid"), muid);
        writer.writeAttribute(QStringLiteral("category"), Category(device.ProductId()));
        writer.writeAttribute(QStringLiteral("devicestatuschanged"), changed);
        if (!vehicle.isEmpty())
            FlashChannel::AddFragmentXML(writer, vehicle);
        writer.writeEndElement();
    });
}

QByteArray FlashDocuments::AssociationResult(const QString& nameSpace, const QString& muid, bool success)
{
    return Write([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("association"));
        writer.writeAttribute(QStringLiteral("xmlns"), nameSpace);
        writer.writeAttribute(QStringLiteral("muid"), muid);
        writer.writeAttribute(QStringLiteral("success"),
                              success ? QStringLiteral("true") : QStringLiteral("false"));
        writer.writeEndElement();
    });
}

QByteArray FlashDocuments::TokenRequestToDevice(const QString& nameSpace, const TokenRequest& request)
{
    return Write([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("logintoken"));
        writer.writeAttribute(QStringLiteral("xmlns"), nameSpace);
        writer.writeAttribute(QStringLiteral("deviceid"), request.iMUID);
        writer.writeTextElement(QStringLiteral("level"), request.iLevel);
        writer.writeTextElement(QStringLiteral("lifetime"), request.iLifetime);
        writer.writeEndElement();
    });
}

QByteArray FlashDocuments::TokenResponse(const QString& nameSpace, const QString& muid, int statusCode,
                                         const QString& token)
{
    return Write([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("login-token"));
        writer.writeAttribute(QStringLiteral("xmlns"), nameSpace);
        writer.writeAttribute(QStringLiteral("muid"), muid);
        writer.writeAttribute(QStringLiteral("code"), QString::number(statusCode));
        writer.writeAttribute(QStringLiteral("token"), token);
        writer.writeEndElement();
    });
}

bool FlashDocuments::ReadSubscription(const QByteArray* content, Subscription& subscription)
{
    Subscription read;
    const bool ok = Read(content, {QStringLiteral("job-status"), QStringLiteral("job-progress")},
                         [&](const QXmlStreamAttributes& attributes) {
                             bool number = false;
                             const int interval = Attribute(attributes, "interval").toInt(&number);
                             read.iInterval = number ? interval : 0;
                             read.iMUID = Attribute(attributes, "muid");
                             return Match::Continue;
                         });
    if (ok)
        subscription = read;
    return ok;
}

bool FlashDocuments::ReadAssociationCheck(const QByteArray* content, QString& userId, QString& muid)
{
    return Read(content, {QStringLiteral("association-check")}, [&](const QXmlStreamAttributes& attributes) {
        userId = Attribute(attributes, "userid");
        muid = Attribute(attributes, "muid");
        return Match::Continue;
    });
}

bool FlashDocuments::ReadDeviceSelection(const QByteArray* content, QString& muid, QString& category)
{
    return Read(content, {QStringLiteral("device")}, [&](const QXmlStreamAttributes& attributes) {
        muid = Attribute(attributes, "muid");
        category = Attribute(attributes, "category");
        return Match::Continue;
    });
}

bool FlashDocuments::ReadTokenRequest(const QByteArray* content, TokenRequest& request)
{
    TokenRequest read;
    const bool ok =
        Read(content, {QStringLiteral("login-token")}, [&](const QXmlStreamAttributes& attributes) {
            read.iMUID = Attribute(attributes, "muid");
            read.iLevel = Attribute(attributes, "level");
            read.iLifetime = Attribute(attributes, "lifetime");
            return Match::Stop;
        });
    if (!ok || read.iMUID.isEmpty() || read.iLevel.isEmpty() || read.iLifetime.isEmpty())
        return false;
    request = read;
    return true;
}

bool FlashDocuments::ReadTokenResponse(const QByteArray& content, QString& deviceId, QString& token)
{
    return Read(&content, {QStringLiteral("logintoken")}, [&](const QXmlStreamAttributes& attributes) {
        deviceId = Attribute(attributes, "deviceid");
        token = Attribute(attributes, "token");
        return Match::Continue;
    });
}

QString FlashDocuments::StatusText(DeviceState state)
{
    switch (state) {
    case Disconnected:
    case WaitOnMUID:
        return QStringLiteral("disconnected");
    case Connect:
        return QStringLiteral("connect");
    case Connecting:
        return QStringLiteral("connecting");
    case Connected:
        return QStringLiteral("connected");
    case Uploading:
    case UpdateDeviceStatus:
    case Installing:
        return QStringLiteral("installing");
    case InstallingPrepareBackup:
    case InstallingRestoreBackup:
        return QString();
    case Rebooting:
        return QStringLiteral("rebooting");
    case Unresponsive:
        return QStringLiteral("unresponsive");
    case Broken:
        return QStringLiteral("broken");
    }
    return QString();
}

QString FlashDocuments::ConnectedText(DeviceState state)
{
    switch (state) {
    case Disconnected:
    case Connect:
    case WaitOnMUID:
    case Rebooting:
        return QStringLiteral("false");
    case Connecting:
    case Connected:
    case Uploading:
    case UpdateDeviceStatus:
    case Installing:
    case Unresponsive:
    case Broken:
        return QStringLiteral("true");
    case InstallingPrepareBackup:
    case InstallingRestoreBackup:
        return QString();
    }
    return QString();
}

QString FlashDocuments::Category(quint32 productId)
{
    return UnitKindTable::KindOf(productId).category;
}
