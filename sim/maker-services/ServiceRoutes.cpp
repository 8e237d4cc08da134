#include "ServiceRoutes.h"

#include "FeedBuilder.h"
#include "ServiceDocuments.h"
#include "UpdateSigner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTextStream>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kDefaultTrafficKey = QStringLiteral("7c1e0d42-5a9b-4f3e-8d21-c6b0a4e9f517");
constexpr qint64 kDefaultTrafficMeters = 4200;

// The services' documents change with the scenario: caches must ask again.
HttpResponse Xml(const QByteArray& body, const QByteArray& type = QByteArrayLiteral("application/xml"))
{
    HttpResponse response = HttpResponse::Text(200, body, type);
    response.AddHeader("Cache-Control", "no-cache");
    return response;
}

bool TakePrefix(const QString& path, const QString& prefix, QString& rest)
{
    if (!path.startsWith(prefix))
        return false;
    rest = path.mid(prefix.size());
    return true;
}

void Log(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

} // namespace

ServiceRoutes::ServiceRoutes(const Scenario& scenario, ContentFiles& content, ErrorReportSink& reports)
    : iScenario(scenario), iContent(content), iReports(reports)
{
}

QByteArray ServiceRoutes::HttpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
           " GMT";
}

QDateTime ServiceRoutes::ParseHttpDate(const QByteArray& text)
{
    QString value = QString::fromLatin1(text).trimmed();
    if (value.endsWith(QLatin1String(" GMT")))
        value.chop(4);
    QDateTime time = QLocale::c().toDateTime(value, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

HttpResponse ServiceRoutes::JobResult(const HttpRequest& request, const QString& muid) const
{
    // <jobresult deviceid="MUID" id=".." url=".." status="success|error" statuscode="N">text</jobresult>
    QXmlStreamReader reader(request.body);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString status = attributes.value(QLatin1String("status")).toString();
    const QString code = attributes.value(QLatin1String("statuscode")).toString();
    if (reader.hasError() || reader.name() != QLatin1String("jobresult") ||
        attributes.value(QLatin1String("deviceid")).toString().compare(muid, Qt::CaseInsensitive) != 0 ||
        (status != QLatin1String("success") && status != QLatin1String("error")) || code.toUInt() == 0)
        return HttpResponse::Text(400, "not a job result of this device\n");
    Log(QStringLiteral("job-result %1 %2 %3 %4 %5")
            .arg(muid.toUpper(), attributes.value(QLatin1String("id")).toString(), status, code,
                 attributes.value(QLatin1String("url")).toString()));
    return HttpResponse::Text(200, "OK\n");
}

HttpResponse ServiceRoutes::Handle(const HttpRequest& request)
{
    const QString& path = request.path;
    QString rest;
    if (path == QLatin1String("/errorlog/logError")) {
        if (request.method != "POST")
            return HttpResponse::Text(405, "only POST\n");
        iReports.Record(request.body);
        return HttpResponse::Text(200, "OK\n");
    }
    if (TakePrefix(path, QStringLiteral("/ods/"), rest) && rest.endsWith(QLatin1String("/jobresult"))) {
        if (request.method != "POST")
            return HttpResponse::Text(405, "only POST\n");
        return JobResult(request, rest.chopped(10));
    }
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::Text(405, "only GET and HEAD\n");

    if (path == QLatin1String("/"))
        return HttpResponse::Text(200, ServiceDocuments::HomePage(), "text/html");
    if (TakePrefix(path, QStringLiteral("/pages/"), rest))
        return HttpResponse::Text(200, ServiceDocuments::Page(rest), "text/html");
    if (path == QLatin1String("/config/feed.xml"))
        return Feed(request);
    if (TakePrefix(path, QStringLiteral("/icons/"), rest))
        return Icon(rest);
    if (TakePrefix(path, QStringLiteral("/locales/"), rest))
        return Translation(request, rest);
    if (TakePrefix(path, QStringLiteral("/newitems/"), rest))
        return NewItems(rest);
    if (TakePrefix(path, QStringLiteral("/ods/"), rest))
        return Jobs(request, rest);
    if (path == QLatin1String("/devicetypes") || TakePrefix(path, QStringLiteral("/devicetypes/"), rest))
        return DeviceType(request, rest);
    if (TakePrefix(path, QStringLiteral("/traffic/summary/1/xml/"), rest))
        return Traffic(rest);
    if (TakePrefix(path, QStringLiteral("/update/"), rest))
        return Update(request, rest);
    if (TakePrefix(path, QStringLiteral("/hotfix/"), rest))
        return HttpResponse::Text(200, "hotfix installer " + rest.toUtf8() + '\n',
                                  "application/octet-stream");
    return iContent.Serve(request);
}

HttpResponse ServiceRoutes::Feed(const HttpRequest& request) const
{
    const QDateTime modified = iScenario.FeedModified();
    const QDateTime since = ParseHttpDate(request.Header("if-modified-since"));
    HttpResponse response;
    if (since.isValid() && modified <= since) {
        response = HttpResponse::Empty(304);
    } else {
        response = Xml(FeedBuilder(iScenario).Build(), "application/atom+xml");
    }
    response.AddHeader("Last-Modified", HttpDate(modified));
    return response;
}

HttpResponse ServiceRoutes::Icon(const QString& name) const
{
    QJsonArray menu = iScenario.List(QStringLiteral("menu"));
    if (!iScenario.Data().contains(QLatin1String("menu")))
        menu = {QJsonObject{{QStringLiteral("icon"), QStringLiteral("help.png")}},
                QJsonObject{{QStringLiteral("icon"), QStringLiteral("shop.png")}}};
    for (const QJsonValue& item : menu) {
        const QString icon = item.toObject().value(QLatin1String("icon")).toString();
        if (icon.isEmpty() || QFileInfo(icon).fileName() != name)
            continue;
        const QString file = FeedBuilder(iScenario).IconFile(icon);
        QFile source(file);
        if (!file.isEmpty() && source.open(QIODevice::ReadOnly))
            return HttpResponse::Text(200, source.readAll(), "image/png");
        return HttpResponse::Text(200, FeedBuilder::BuiltInIcon(), "image/png");
    }
    return HttpResponse::Text(404, "no such icon\n");
}

HttpResponse ServiceRoutes::Translation(const HttpRequest& request, const QString& name)
{
    for (const QJsonValue& value : iScenario.List(QStringLiteral("translations"))) {
        const QString file = value.toObject().value(QLatin1String("file")).toString();
        if (!file.isEmpty() && QFileInfo(file).fileName() == name)
            return iContent.ServeFile(iScenario.Path(file), request);
    }
    return HttpResponse::Text(404, "no such translation\n");
}

HttpResponse ServiceRoutes::NewItems(const QString& muid) const
{
    const int count = iScenario.Device(muid).value(QLatin1String("newItems")).toInt();
    return Xml(ServiceDocuments::NewItems(iScenario.Base(), muid, count), "application/atom+xml");
}

HttpResponse ServiceRoutes::Jobs(const HttpRequest& request, const QString& rest) const
{
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString muid = rest.left(slash);
    const QString what = slash < 0 ? QString() : rest.mid(slash + 1);
    if (what == QLatin1String("peek"))
        return Peek(request, muid);
    if (what == QLatin1String("downloads.xml"))
        return Downloads(muid);
    return HttpResponse::Text(404, "no such job service\n");
}

QByteArray ServiceRoutes::PeekETag(const QJsonObject& device) const
{
    const QString given = device.value(QLatin1String("etag")).toString();
    if (!given.isEmpty())
        return given.toUtf8();
    const QByteArray jobs =
        QJsonDocument(device.value(QLatin1String("jobs")).toArray()).toJson(QJsonDocument::Compact);
    return '"' + QCryptographicHash::hash(jobs, QCryptographicHash::Md5).toHex().left(16) + '"';
}

HttpResponse ServiceRoutes::Peek(const HttpRequest& request, const QString& muid) const
{
    if (!iScenario.HasDevice(muid))
        return HttpResponse::Empty(204);
    const QJsonObject device = iScenario.Device(muid);
    const int jobs = int(device.value(QLatin1String("jobs")).toArray().size());
    const int status = device.value(QLatin1String("peek")).toInt(jobs > 0 ? 200 : 204);
    if (status != 200 && status != 202)
        return HttpResponse::Empty(status);
    const QByteArray etag = PeekETag(device);
    // An in-dash unit's card asks with "prepare=true" and gets its prepare
    // document: the files to take off the card ("prepare": {"remove": [...]}).
    QStringList removals;
    for (const QJsonValue& value :
         device.value(QLatin1String("prepare")).toObject().value(QLatin1String("remove")).toArray())
        removals << value.toString();
    const bool prepare = request.query.queryItemValue(QStringLiteral("prepare")) == QLatin1String("true");
    HttpResponse response = request.Header("if-none-match") == etag ? HttpResponse::Empty(304)
                            : prepare ? Xml(ServiceDocuments::Prepare(muid, jobs, removals))
                                      : Xml(ServiceDocuments::Peek(muid, jobs));
    if (response.status != 304)
        response.status = status;
    response.AddHeader("ETag", etag);
    return response;
}

HttpResponse ServiceRoutes::Downloads(const QString& muid) const
{
    if (!iScenario.HasDevice(muid))
        return HttpResponse::Text(404, "no such device\n");
    QList<ServiceDocuments::Download> downloads;
    for (const QJsonValue& value : iScenario.Device(muid).value(QLatin1String("jobs")).toArray()) {
        const QJsonObject job = value.toObject();
        ServiceDocuments::Download download;
        const QString file = job.value(QLatin1String("file")).toString();
        if (!file.isEmpty()) {
            const QString path = iContent.Resolve(file);
            download.url = iScenario.Base() + QString::fromLatin1(QUrl::toPercentEncoding(
                                                  QDir::cleanPath(QStringLiteral("/") + file), "/"));
            download.name = QFileInfo(file).fileName();
            download.size = QFileInfo(path).isFile() ? QFileInfo(path).size() : -1;
        } else {
            download.url = job.value(QLatin1String("url")).toString();
            download.name = job.value(QLatin1String("name")).toString(QUrl(download.url).fileName());
        }
        downloads.append(download);
    }
    return Xml(ServiceDocuments::Downloads(muid.toUpper(), downloads));
}

HttpResponse ServiceRoutes::DeviceType(const HttpRequest& request, const QString& rest) const
{
    const QString locale = request.query.queryItemValue(QStringLiteral("locale"));
    const auto typeOf = [](const QString& muid, const QJsonObject& device) {
        return device.value(QLatin1String("type")).toString(QStringLiteral("unit-") + muid.toLower());
    };
    // names: {"region": "name", ...}, or [{"region": ..., "name": ...}, ...] to keep an order.
    const auto namesOf = [](const QJsonObject& deviceType) {
        QList<ServiceDocuments::RegionName> names;
        const QJsonValue given = deviceType.value(QLatin1String("names"));
        if (given.isArray()) {
            for (const QJsonValue& value : given.toArray()) {
                names.append({value.toObject().value(QLatin1String("region")).toString(),
                              value.toObject().value(QLatin1String("name")).toString()});
            }
        } else {
            const QJsonObject object = given.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                names.append({it.key(), it.value().toString()});
        }
        if (names.isEmpty())
            names.append({QStringLiteral("default"), QStringLiteral("Kestrova unit")});
        return names;
    };

    if (rest.isEmpty()) {
        const QString muid = request.query.queryItemValue(QStringLiteral("muid"));
        const QJsonObject deviceType = iScenario.Device(muid).value(QLatin1String("deviceType")).toObject();
        const QString type = typeOf(muid, deviceType);
        if (deviceType.value(QLatin1String("redirect")).toBool()) {
            QUrl next(iScenario.Url(QStringLiteral("/devicetypes/") + type));
            next.setQuery(QStringLiteral("locale=") + locale);
            return Xml(ServiceDocuments::DeviceTypeRedirect(iScenario.Base(), muid, next.toString()),
                       "application/atom+xml");
        }
        return Xml(ServiceDocuments::DeviceType(iScenario.Base(), type, namesOf(deviceType)),
                   "application/atom+xml");
    }
    const QJsonObject devices = iScenario.Section(QStringLiteral("devices"));
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject deviceType = it.value().toObject().value(QLatin1String("deviceType")).toObject();
        if (typeOf(it.key(), deviceType) == rest) {
            return Xml(ServiceDocuments::DeviceType(iScenario.Base(), rest, namesOf(deviceType)),
                       "application/atom+xml");
        }
    }
    return HttpResponse::Text(404, "no such device type\n");
}

HttpResponse ServiceRoutes::Traffic(const QString& rest) const
{
    const QStringList parts = rest.split(QLatin1Char('/'));
    const QJsonObject traffic = iScenario.Section(QStringLiteral("traffic"));
    if (parts.size() != 2 || parts[1] != traffic.value(QLatin1String("key")).toString(kDefaultTrafficKey))
        return HttpResponse::Text(403, "wrong key\n");
    const QString country = parts[0].toLower();
    const QJsonObject meters = traffic.value(QLatin1String("meters")).toObject();
    const qint64 value = qint64(
        meters.value(country).toDouble(meters.value(QLatin1String("*")).toDouble(kDefaultTrafficMeters)));
    return Xml(ServiceDocuments::Traffic(country, value));
}

QString ServiceRoutes::InstallerPath() const
{
    const QString file = iScenario.Section(QStringLiteral("update")).value(QLatin1String("file")).toString();
    return file.isEmpty() ? QString() : iContent.Resolve(file);
}

HttpResponse ServiceRoutes::Update(const HttpRequest& request, const QString& name)
{
    const QString installer = InstallerPath();
    const QString installerName = QFileInfo(installer).fileName();
    if (installer.isEmpty())
        return HttpResponse::Text(404, "no update\n");
    if (name == installerName)
        return iContent.ServeFile(installer, request);
    if (name == installerName + QLatin1String(".md5"))
        return iContent.ServeFile(installer, request, true);
    if (name == installerName + QLatin1String(".sig"))
        return Signature(installer);
    if (name == installerName + QLatin1String(".sig.md5")) {
        HttpResponse signature = Signature(installer);
        if (signature.status != 200)
            return signature;
        return HttpResponse::Text(200,
                                  QCryptographicHash::hash(signature.body, QCryptographicHash::Md5).toHex());
    }
    return HttpResponse::Text(404, "not found\n");
}

HttpResponse ServiceRoutes::Signature(const QString& installer)
{
    const QJsonObject update = iScenario.Section(QStringLiteral("update"));
    const QString kind = update.value(QLatin1String("signature")).toString(QStringLiteral("good"));
    const QString key = iScenario.Path(update.value(QLatin1String("key")).toString());
    if (kind == QLatin1String("missing") || key.isEmpty() || !QFileInfo(installer).isFile())
        return HttpResponse::Text(404, "no signature\n");

    const QByteArray cacheKey = ContentFiles::ETagOf(installer) + key.toUtf8();
    QByteArray signature = iSignatures.value(cacheKey);
    if (signature.isEmpty()) {
        QFile file(installer);
        QString error;
        if (file.open(QIODevice::ReadOnly))
            signature = UpdateSigner::Sign(key, file.readAll(), &error);
        if (signature.isEmpty()) {
            Log(QStringLiteral("signature failed: ") + error);
            return HttpResponse::Text(500, "can't sign\n");
        }
        iSignatures.insert(cacheKey, signature);
    }
    if (kind == QLatin1String("bad"))
        signature[0] = char(signature[0] ^ 0x01);
    return HttpResponse::Text(200, signature, "application/octet-stream");
}
