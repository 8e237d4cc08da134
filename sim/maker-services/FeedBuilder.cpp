#include "FeedBuilder.h"

#include "ScenarioLoader.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include <QXmlStreamWriter>

namespace {

const QString kAtom = QStringLiteral("http://www.w3.org/2005/Atom");

// What a scenario gets for the parts it leaves out.
const char kDefaultMenu[] = R"([
  { "name": "Help", "title": "Help", "link": "@BASE@/pages/help", "icon": "help.png" },
  { "name": "Shop", "title": "Shop", "link": "@BASE@/pages/shop", "icon": "shop.png" }
])";
const char kDefaultTranslations[] = R"([
  { "locale": "en_GB", "version": "1.0", "url": "@BASE@/locales/KestrovaDesk_en_GB.qm" }
])";
const char kDefaultCountries[] = R"([
  { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" },
  { "locale": "de_DE", "code": "DE", "name": "Deutschland", "language": "Deutsch" }
])";
const char kDefaultHotfix[] = R"({
  "url": "@BASE@/hotfix/%1.exe",
  "installers": [ { "language": "English", "key": "ENU", "langid": 1033 },
                  { "language": "Deutsch", "key": "DEU", "langid": 1031 } ],
  "mappings": [ { "locale": "en_GB", "key": "ENU" }, { "locale": "de_DE", "key": "DEU" } ]
})";

QString Text(const QJsonObject& object, const char* key, const QString& fallback = QString())
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.isString() ? value.toString() : fallback;
}

QJsonValue Default(const Scenario& scenario, const char* key, const char* fallback)
{
    if (scenario.Data().contains(QLatin1String(key)))
        return scenario.Data().value(QLatin1String(key));
    const QJsonDocument document = QJsonDocument::fromJson(fallback);
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    return ScenarioLoader::Substitute(value, scenario.Base());
}

} // namespace

FeedBuilder::FeedBuilder(const Scenario& scenario) : iScenario(scenario) {}

QString FeedBuilder::DefaultOs()
{
    return QStringLiteral("Linux");
}

QString FeedBuilder::DefaultArchitecture()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (cpu == QLatin1String("arm64") || cpu == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    if (cpu == QLatin1String("i386") || cpu == QLatin1String("i686"))
        return QStringLiteral("x86");
    return cpu;
}

QByteArray FeedBuilder::BuiltInIcon()
{
    // A 1x1 transparent PNG.
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6"
        "kgAAAABJRU5ErkJggg==");
}

QString FeedBuilder::IconFile(const QString& name) const
{
    const QString path = iScenario.Path(name);
    return !name.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QString FeedBuilder::InstallerUrl() const
{
    const QString file = Text(iScenario.Section(QStringLiteral("update")), "file");
    if (file.isEmpty())
        return QString();
    return iScenario.Url(QStringLiteral("/update/") + QFileInfo(file).fileName());
}

QByteArray FeedBuilder::Build() const
{
    QByteArray feed;
    QXmlStreamWriter writer(&feed);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(kAtom);
    writer.writeStartElement(kAtom, QStringLiteral("feed"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Kestrova configuration"));
    writer.writeTextElement(QStringLiteral("id"), iScenario.Url(QStringLiteral("/config/feed.xml")));
    writer.writeTextElement(QStringLiteral("updated"), iScenario.FeedModified().toString(Qt::ISODate));
    WriteMenu(writer);
    WriteServices(writer);
    WriteTranslations(writer);
    WriteCountries(writer);
    WriteTraffic(writer);
    WriteLatestClient(writer);
    WriteHotfix(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    return feed;
}

void FeedBuilder::WriteEntry(QXmlStreamWriter& writer, const QString& id, const QString& title,
                             const QString& link) const
{
    writer.writeStartElement(QStringLiteral("entry"));
    writer.writeTextElement(QStringLiteral("title"), title);
    writer.writeTextElement(QStringLiteral("id"), id);
    writer.writeTextElement(QStringLiteral("updated"), iScenario.FeedModified().toString(Qt::ISODate));
    if (!link.isEmpty()) {
        writer.writeEmptyElement(QStringLiteral("link"));
        writer.writeAttribute(QStringLiteral("href"), link);
    }
}

void FeedBuilder::WriteMenu(QXmlStreamWriter& writer) const
{
    for (const QJsonValue& value : Default(iScenario, "menu", kDefaultMenu).toArray()) {
        const QJsonObject item = value.toObject();
        const QString name = Text(item, "name");
        WriteEntry(writer, QStringLiteral("menuitem:%1:%2").arg(name, Text(item, "qualifier")),
                   Text(item, "title", name), Text(item, "link"));
        const QString icon = Text(item, "icon");
        if (!icon.isEmpty()) {
            const QString file = IconFile(icon);
            writer.writeEmptyElement(QStringLiteral("link"));
            writer.writeAttribute(QStringLiteral("rel"), QStringLiteral("enclosure"));
            writer.writeAttribute(QStringLiteral("href"),
                                  iScenario.Url(QStringLiteral("/icons/") + QFileInfo(icon).fileName()));
            writer.writeAttribute(QStringLiteral("type"), QStringLiteral("image/png"));
            writer.writeAttribute(
                QStringLiteral("length"),
                QString::number(file.isEmpty() ? BuiltInIcon().size() : QFileInfo(file).size()));
        }
        writer.writeEndElement();
    }
}

void FeedBuilder::WriteServices(QXmlStreamWriter& writer) const
{
    QList<QPair<QString, QString>> services = {
        {QStringLiteral("update"), iScenario.Url(QStringLiteral("/newitems"))},
        {QStringLiteral("devicestatus"), iScenario.Url(QStringLiteral("/ods"))},
        {QStringLiteral("devicetype"), iScenario.Url(QStringLiteral("/devicetypes"))},
        {QStringLiteral("traffic"), iScenario.Url(QStringLiteral("/traffic"))},
        {QStringLiteral("errorlog"), iScenario.Url(QStringLiteral("/errorlog"))},
        {QStringLiteral("NewItemsPage"), iScenario.Url(QStringLiteral("/pages/newitems"))},
        {QStringLiteral("DeviceLandingPage"), iScenario.Url(QStringLiteral("/pages/landing"))},
        {QStringLiteral("ConnectDevicePage"), iScenario.Url(QStringLiteral("/pages/connect"))},
    };
    const QJsonObject given = iScenario.Section(QStringLiteral("services"));
    for (auto it = given.begin(); it != given.end(); ++it) {
        auto same = std::find_if(services.begin(), services.end(),
                                 [&](const auto& s) { return s.first == it.key(); });
        if (same != services.end())
            same->second = it.value().toString();
        else
            services.append({it.key(), it.value().toString()});
    }
    for (const auto& [name, link] : services) {
        if (link.isEmpty())
            continue; // the scenario takes this service away
        WriteEntry(writer, QStringLiteral("service:") + name, name, link);
        writer.writeEndElement();
    }
}

void FeedBuilder::WriteTranslations(QXmlStreamWriter& writer) const
{
    WriteEntry(writer, QStringLiteral("table:translations"), QStringLiteral("Translations"), QString());
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("xhtml"));
    writer.writeStartElement(QStringLiteral("translations"));
    for (const QJsonValue& value : Default(iScenario, "translations", kDefaultTranslations).toArray()) {
        const QJsonObject translation = value.toObject();
        const QString file = Text(translation, "file");
        const QString url = file.isEmpty()
                                ? Text(translation, "url")
                                : iScenario.Url(QStringLiteral("/locales/") + QFileInfo(file).fileName());
        writer.writeEmptyElement(QStringLiteral("translation"));
        writer.writeAttribute(QStringLiteral("locale"), Text(translation, "locale"));
        writer.writeAttribute(QStringLiteral("url"), url);
        writer.writeAttribute(QStringLiteral("version"), Text(translation, "version", QStringLiteral("1.0")));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
}

void FeedBuilder::WriteCountries(QXmlStreamWriter& writer) const
{
    WriteEntry(writer, QStringLiteral("table:locale"), QStringLiteral("Countries"), QString());
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("xhtml"));
    writer.writeStartElement(QStringLiteral("countries"));
    for (const QJsonValue& value : Default(iScenario, "countries", kDefaultCountries).toArray()) {
        const QJsonObject country = value.toObject();
        writer.writeEmptyElement(QStringLiteral("country"));
        for (const char* key : {"locale", "code", "name", "language"})
            writer.writeAttribute(QLatin1String(key), Text(country, key));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
}

void FeedBuilder::WriteTraffic(QXmlStreamWriter& writer) const
{
    // The menu item that the traffic summary is asked for, and the notice.
    const QJsonObject traffic = iScenario.Section(QStringLiteral("traffic"));
    if (traffic.value(QLatin1String("enabled")) == QJsonValue(false))
        return;
    WriteEntry(writer, QStringLiteral("menuitem:traffic:"), QStringLiteral("Traffic"),
               iScenario.Url(QStringLiteral("/pages/traffic")));
    writer.writeEndElement();
    WriteEntry(writer, QStringLiteral("info:traffic:summary"), QStringLiteral("Traffic"), QString());
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("xhtml"));
    writer.writeEmptyElement(QStringLiteral("traffic"));
    writer.writeAttribute(QStringLiteral("country"), Text(traffic, "country", QStringLiteral("GB")));
    writer.writeAttribute(QStringLiteral("text"), Text(traffic, "text", QStringLiteral("Traffic: %1")));
    if (traffic.contains(QLatin1String("factor")))
        writer.writeAttribute(QStringLiteral("factor"), Text(traffic, "factor"));
    writer.writeAttribute(QStringLiteral("units"), Text(traffic, "units", QStringLiteral("km")));
    writer.writeEndElement();
    writer.writeEndElement();
}

void FeedBuilder::WriteLatestClient(QXmlStreamWriter& writer) const
{
    WriteEntry(writer, QStringLiteral("table:latestclient"), QStringLiteral("Latest client"), QString());
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("xhtml"));
    writer.writeStartElement(QStringLiteral("updates"));
    const QJsonObject update = iScenario.Section(QStringLiteral("update"));
    if (!InstallerUrl().isEmpty()) {
        writer.writeEmptyElement(QStringLiteral("update"));
        writer.writeAttribute(QStringLiteral("os"), Text(update, "os", DefaultOs()));
        writer.writeAttribute(QStringLiteral("detail"), Text(update, "detail", DefaultArchitecture()));
        writer.writeAttribute(QStringLiteral("version"), Text(update, "version", QStringLiteral("99.0.0.0")));
        writer.writeAttribute(QStringLiteral("url"), InstallerUrl());
        writer.writeAttribute(QStringLiteral("critical"), Text(update, "critical", QStringLiteral("false")));
        writer.writeAttribute(QStringLiteral("beta"), Text(update, "beta", QStringLiteral("false")));
    }
    // Further offers as given (other systems, older or beta versions).
    for (const QJsonValue& value : update.value(QLatin1String("others")).toArray()) {
        const QJsonObject offer = value.toObject();
        writer.writeEmptyElement(QStringLiteral("update"));
        for (auto it = offer.begin(); it != offer.end(); ++it)
            writer.writeAttribute(it.key(), Text(offer, it.key().toLatin1().constData()));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
}

void FeedBuilder::WriteHotfix(QXmlStreamWriter& writer) const
{
    const QJsonObject hotfix = Default(iScenario, "hotfix", kDefaultHotfix).toObject();
    WriteEntry(writer, QStringLiteral("table:hotfix"), QStringLiteral("Hotfix"), QString());
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("xhtml"));
    writer.writeStartElement(QStringLiteral("hotfixes"));
    writer.writeEmptyElement(QStringLiteral("hotfix"));
    writer.writeAttribute(QStringLiteral("url"), Text(hotfix, "url"));
    for (const QJsonValue& value : hotfix.value(QLatin1String("installers")).toArray()) {
        writer.writeEmptyElement(QStringLiteral("installer"));
        for (const char* key : {"language", "key", "langid"})
            writer.writeAttribute(QLatin1String(key), Text(value.toObject(), key));
    }
    for (const QJsonValue& value : hotfix.value(QLatin1String("mappings")).toArray()) {
        writer.writeEmptyElement(QStringLiteral("mapping"));
        for (const char* key : {"locale", "key"})
            writer.writeAttribute(QLatin1String(key), Text(value.toObject(), key));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
}
