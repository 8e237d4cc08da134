#include "SupporterConfiguration.h"

#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SettingsOwnership.h"
#include "XmlGuard.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kMenuPrefix = QStringLiteral("menuitem:");
const QString kServicePrefix = QStringLiteral("service:");
const QString kNewItemsPage = QStringLiteral("NewItemsPage");

// Attribute values and text come decoded from the reader; written back into
// XML text they must be escaped again, or a value holding "&", "<" or a quote
// breaks the table that is read from the content later.
QString Escape(QStringView value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Rebuilds the content element as XML text, from its start to its end.
QString ReadContent(QXmlStreamReader& reader)
{
    QString content = QStringLiteral("<content>");
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            content += QLatin1Char('<') + reader.name().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                content += QLatin1Char(' ') + attribute.name().toString() + QLatin1String("=\"") +
                           Escape(attribute.value()) + QLatin1Char('"');
            content += QLatin1Char('>');
            break;
        case QXmlStreamReader::Characters:
            content += Escape(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            if (--depth > 0)
                content += QLatin1String("</") + reader.name().toString() + QLatin1Char('>');
            break;
        default:
            break;
        }
    }
    return content + QStringLiteral("</content>");
}

int Factor(QStringView text)
{
    bool ok = false;
    const int factor = text.toInt(&ok);
    return ok ? factor : ConfigurationItem::Traffic::kDefaultFactor;
}

} // namespace

SupporterConfiguration::SupporterConfiguration(const QString& locale, const QString& applicationVersion,
                                               QObject* parent)
    : QObject(parent), iLocale(locale), iApplicationVersion(applicationVersion)
{
}

SupporterConfiguration::~SupporterConfiguration() = default;

QString SupporterConfiguration::GetPath(const QStringList& elements)
{
    return elements.join(QLatin1Char('/')) + QLatin1Char('/');
}

bool SupporterConfiguration::Parse(const QByteArray& feed)
{
    iItems.clear();
    QString refused;
    if (!XmlGuard::Admit(feed, &refused)) {
        Logger::LogWarning("SupporterConfiguration::Parse", QStringLiteral("Error: %1").arg(refused));
        return false;
    }
    QXmlStreamReader reader(feed);
    QStringList stack;
    ConfigurationItem item;
    QString* pendingText = nullptr;
    QString title, id, updated;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            stack.append(reader.name().toString());
            const QString path = GetPath(stack);
            pendingText = nullptr;
            if (path == QLatin1String("feed/entry/")) {
                item.Clear();
                title.clear();
                id.clear();
                updated.clear();
            } else if (path == QLatin1String("feed/entry/title/")) {
                pendingText = &title;
            } else if (path == QLatin1String("feed/entry/id/")) {
                pendingText = &id;
            } else if (path == QLatin1String("feed/entry/updated/")) {
                pendingText = &updated;
            } else if (path == QLatin1String("feed/entry/content/")) {
                item.SetContent(ReadContent(reader));
                stack.removeLast();
            } else if (path == QLatin1String("feed/entry/link/")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.value(QLatin1String("rel")) == QLatin1String("enclosure")) {
                    ConfigurationItem::Enclosure enclosure;
                    enclosure.url = attributes.value(QLatin1String("href")).toString();
                    enclosure.type = attributes.value(QLatin1String("type")).toString();
                    enclosure.length = attributes.value(QLatin1String("length")).toInt();
                    item.SetEnclosure(enclosure);
                } else if (!attributes.hasAttribute(QLatin1String("rel"))) {
                    item.SetLink(attributes.value(QLatin1String("href")).toString());
                }
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (pendingText) {
                *pendingText = reader.text().toString();
                pendingText = nullptr;
            }
            break;
        case QXmlStreamReader::EndElement:
            pendingText = nullptr;
            if (GetPath(stack) == QLatin1String("feed/entry/")) {
                item.SetTitle(title);
                item.SetId(id);
                item.SetUpdated(updated);
                iItems.append(item);
            }
            if (!stack.isEmpty())
                stack.removeLast();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        Logger::LogWarning(
            "SupporterConfiguration::Parse",
            QStringLiteral("Error: %1, line: %2").arg(reader.errorString()).arg(reader.lineNumber()));
        return false;
    }
    return true;
}

QString SupporterConfiguration::MenuName(const QString& id)
{
    return id.mid(kMenuPrefix.size()).section(QLatin1Char(':'), 0, 0);
}

QString SupporterConfiguration::MenuQualifier(const QString& id)
{
    const QString rest = id.mid(kMenuPrefix.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return QString();
    const QString qualifier = rest.mid(colon + 1);
    const qsizetype another = qualifier.indexOf(QLatin1Char(':'));
    return another < 0 ? qualifier : qualifier.mid(another + 1);
}

void SupporterConfiguration::ReadTables(const ConfigurationItem& item)
{
    const QString& id = item.id();
    const bool translations = id == QLatin1String("table:translations");
    const bool countries = id == QLatin1String("table:locale");
    const bool traffic = id.contains(QLatin1String("traffic"));
    if (!translations && !countries && !traffic)
        return;

    QXmlStreamReader reader(item.content());
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        auto value = [&a](const char* name) { return a.value(QLatin1String(name)).toString(); };
        if (translations && reader.name() == QLatin1String("translation")) {
            iTranslations.append({value("locale"), value("url"), value("version")});
        } else if (countries && reader.name() == QLatin1String("country")) {
            iCountries.append({value("locale"), value("code"), value("name"), value("language")});
        } else if (traffic && reader.name() == QLatin1String("traffic")) {
            iTraffic.country = value("country");
            iTraffic.text = value("text");
            iTraffic.factor = Factor(a.value(QLatin1String("factor")));
            iTraffic.units = value("units");
        }
    }
}

void SupporterConfiguration::ProcessItems(const QString& muid)
{
    Logger::LogInformation("SupporterConfiguration::ProcessItems", QStringLiteral("MUID is %1").arg(muid));
    iMenuItems.clear();
    iTranslations.clear();
    iCountries.clear();
    iServices.clear();
    iTraffic = ConfigurationItem::Traffic();

    for (const ConfigurationItem& item : qAsConst(iItems)) {
        const QString& id = item.id();
        if (id.startsWith(kMenuPrefix)) {
            const QString name = MenuName(id);
            const QString qualifier = MenuQualifier(id);
            auto sameName = [&name](const ConfigurationItem& other) { return MenuName(other.id()) == name; };
            const bool applies =
                qualifier == iLocale || (!muid.isEmpty() && muid.startsWith(qualifier, Qt::CaseInsensitive));
            if (applies) {
                iMenuItems.removeIf(sameName);
                iMenuItems.append(item);
            } else if (qualifier.isEmpty() && muid.isEmpty() &&
                       std::none_of(iMenuItems.cbegin(), iMenuItems.cend(), sameName)) {
                iMenuItems.append(item);
            }
        } else if (id.startsWith(kServicePrefix)) {
            iServices.insert(id.mid(kServicePrefix.size()), item.link());
        } else {
            ReadTables(item);
        }
    }
}

void SupporterConfiguration::UpdateServices(IniFile& preferences, const QString& muid) const
{
    const char* const tag = "SupporterConfiguration::UpdateServices";
    Logger::LogInformation(tag, QStringLiteral("MUID is %1").arg(muid));
    const QString section = QStringLiteral("App");
    QString newItemsPage;
    bool qualifiedChosen = false;
    bool chosen = false;

    // The feed is a peer of the maker's, not of the user's or the
    // installation's: it writes only the service addresses it is there for,
    // never a key such as the installer's signing key or the cache's folder.
    const auto accepted = [&](const QString& name, const ConfigurationItem& item) {
        if (SettingsOwnership::IsFeedService(name) && SettingsOwnership::IsServiceAddress(item.link()))
            return true;
        if (!iRefusedServices.contains(item.id())) {
            iRefusedServices << item.id();
            const qsizetype length = item.link().toUtf8().size();
            if (length > SettingsOwnership::kMaxServiceAddress)
                Logger::LogWarning(tag, QStringLiteral("Ignored the feed's entry %1: its address is %2 bytes "
                                                       "long, above the bound of %3")
                                            .arg(item.id())
                                            .arg(length)
                                            .arg(SettingsOwnership::kMaxServiceAddress));
            else
                Logger::LogWarning(tag, QStringLiteral("Ignored the feed's entry %1: not a service address "
                                                       "the program knows")
                                            .arg(item.id()));
        }
        return false;
    };

    for (const ConfigurationItem& item : iItems) {
        if (!item.id().startsWith(kServicePrefix))
            continue;
        const QString rest = item.id().mid(kServicePrefix.size());
        const QString name = rest.section(QLatin1Char(':'), 0, 0);
        if (!name.startsWith(kNewItemsPage, Qt::CaseInsensitive)) {
            if (accepted(name, item))
                preferences.SetKeyValue(section, name, item.link());
            continue;
        }
        if (name.compare(kNewItemsPage, Qt::CaseInsensitive) != 0)
            continue;
        if (!accepted(kNewItemsPage, item))
            continue;
        const QString qualifier = rest.mid(name.size() + 1);
        if (!qualifier.isEmpty()) {
            if (!muid.isEmpty() && muid.startsWith(qualifier, Qt::CaseInsensitive)) {
                newItemsPage = item.link();
                qualifiedChosen = chosen = true;
            }
        } else if (!qualifiedChosen) {
            newItemsPage = item.link();
            chosen = true;
        }
    }
    if (chosen)
        preferences.SetKeyValue(section, kNewItemsPage, newItemsPage);
}

QString SupporterConfiguration::ServiceAddress(const QString& name) const
{
    const QString link = GetService(name).link();
    return SettingsOwnership::IsFeedService(name) && SettingsOwnership::IsServiceAddress(link) ? link
                                                                                               : QString();
}

ConfigurationItem SupporterConfiguration::GetItem(const QString& id) const
{
    for (const ConfigurationItem& item : iItems) {
        if (item.id() == id)
            return item;
    }
    return ConfigurationItem();
}

ConfigurationItem SupporterConfiguration::GetService(const QString& name) const
{
    return GetItem(kServicePrefix + name);
}

ConfigurationItem SupporterConfiguration::GetMenuItem(const QString& name) const
{
    for (const ConfigurationItem& item : iMenuItems) {
        if (MenuName(item.id()) == name)
            return item;
    }
    return ConfigurationItem();
}

QString SupporterConfiguration::GetCountry(const QString& locale) const
{
    if (iCountries.isEmpty())
        return QStringLiteral("No countries set");
    if (iCountries.size() == 1 && iCountries.first().locale == QLatin1String("en_GB"))
        return iCountries.first().code;
    for (const Country& country : iCountries) {
        if (country.locale == locale)
            return country.code;
    }
    return QString();
}

void SupporterConfiguration::RequestMenuIcons(const NetworkAccessManager& manager)
{
    for (const ConfigurationItem& item : qAsConst(iMenuItems)) {
        if (item.enclosure().url.isEmpty())
            continue;
        if (!ConfigurationItem::IsPlainFileName(item.IconFileName())) {
            Logger::LogWarning("SupporterConfiguration::RequestMenuIcons",
                               QStringLiteral("icon %1 skipped: its file name is not a plain name")
                                   .arg(item.enclosure().url));
            continue;
        }
        if (QFile::exists(item.GetFilePath()))
            continue;
        auto* request = new ServerRequest(this);
        request->SetAnswerKind(AnswerKind::MenuIcon);
        iIconRequests.insert(request, item);
        connect(request, &ServerRequest::done, this, &SupporterConfiguration::onRequestDone);
        request->SendRequest(manager, QUrl(item.enclosure().url), "image/*");
    }
}

void SupporterConfiguration::onRequestDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request || !iIconRequests.contains(request))
        return;
    const ConfigurationItem item = iIconRequests.take(request);
    const QString path = item.GetFilePath();
    bool written = false;
    if (request->ErrorCode() == 0 && request->StatusCode() >= 200 && request->StatusCode() < 300) {
        QSaveFile file(path);
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(request->Body()) >= 0 &&
                  file.commit();
    }
    if (!written)
        Logger::LogWarning("SupporterConfiguration::onRequestDone",
                           QStringLiteral("icon %1 not downloaded").arg(item.enclosure().url));
    request->disconnect(this);
    request->deleteLater();
    emit menuIconDone(path, written);
}
