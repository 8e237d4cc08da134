#include "AvailableLocales.h"

#include "ConfigurationItem.h"
#include "FileDownLoader.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "SupporterConfiguration.h"
#include "SupporterUpdater.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

const char* const AvailableLocales::kHandOverFileName = "locales.xml";
const char* const AvailableLocales::kBuiltInLocale = "en_GB";

AvailableLocales::AvailableLocales(const NetworkAccessManager& manager, QObject* parent)
    : QObject(parent), iManager(manager.Clone(this))
{
}

AvailableLocales::~AvailableLocales() = default;

QString AvailableLocales::HandOverFilePath()
{
    QString folder = SystemConfig::GetUserDataPath();
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QLatin1String(kHandOverFileName);
}

bool AvailableLocales::IsUsableLocale(const QString& locale)
{
    return ConfigurationItem::IsPlainFileName(locale) &&
           ConfigurationItem::IsPlainFileName(SystemConfig::GetUserLocalePath(locale, false, true));
}

void AvailableLocales::CreateVector(const SupporterConfiguration& configuration)
{
    iLocales.clear();
    QHash<QString, SupporterConfiguration::Translation> translations;
    for (const SupporterConfiguration::Translation& translation : configuration.Translations())
        translations.insert(translation.locale, translation);
    for (const SupporterConfiguration::Country& country : configuration.Countries()) {
        const auto translation = translations.constFind(country.locale);
        if (translation == translations.cend())
            continue;
        if (!IsUsableLocale(country.locale)) {
            Logger::LogWarning(
                "AvailableLocales::CreateVector",
                QStringLiteral("locale %1 skipped: not a plain file name").arg(country.locale));
            continue;
        }
        iLocales.append(
            {country.locale, translation->url, translation->version, country.name, country.language});
    }
}

bool AvailableLocales::SaveLocalesToXml() const
{
    QSaveFile file(HandOverFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logger::LogWarning("AvailableLocales::SaveLocalesToXml",
                           QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("locales"));
    for (const LocalePair& locale : iLocales) {
        writer.writeEmptyElement(QStringLiteral("locale"));
        writer.writeAttribute(QStringLiteral("code"), locale.code);
        writer.writeAttribute(QStringLiteral("url"), locale.url);
        writer.writeAttribute(QStringLiteral("version"), locale.version);
        writer.writeAttribute(QStringLiteral("country"), locale.country);
        writer.writeAttribute(QStringLiteral("language"), locale.language);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return !writer.hasError() && file.commit();
}

void AvailableLocales::ReadLocalesFromXml()
{
    QFile file(HandOverFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("locale"))
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        auto value = [&a](const char* name) { return a.value(QLatin1String(name)).toString(); };
        iLocales.append({value("code"), value("url"), value("version"), value("country"), value("language")});
    }
    file.close();
    file.remove();
}

int AvailableLocales::IndexofLocale(const QString& locale) const
{
    for (int i = 0; i < iLocales.size(); ++i) {
        if (iLocales.at(i).code == locale)
            return i;
    }
    return -1;
}

bool AvailableLocales::CanRestart() const
{
    return iCanRestart;
}

bool AvailableLocales::GetTranslationFile(const QString& locale, QString& version)
{
    const char* const tag = "AvailableLocales::GetTranslationFile";
    Logger::LogInformation(tag, QStringLiteral("locale %1, version %2").arg(locale, version));
    if (locale == QLatin1String(kBuiltInLocale)) {
        Logger::LogInformation(tag, QStringLiteral("locale en_GB"));
        emit localeReady();
        return false;
    }
    const int index = IndexofLocale(locale);
    if (index < 0)
        return false;
    const LocalePair& entry = iLocales.at(index);
    if (entry.url.toLower().endsWith(QLatin1String("en_gb.qm"))) {
        Logger::LogInformation(tag, QStringLiteral("locale mapped to en_GB"));
        emit localeReady();
        return false;
    }
    if (!IsUsableLocale(locale)) {
        Logger::LogWarning(tag, QStringLiteral("locale %1 skipped: not a plain file name").arg(locale));
        return false;
    }

    const QString path = SystemConfig::GetUserLocalePath(locale, true, true);
    if (QFile::exists(path) && !SupporterUpdater::IsLatestVersionNewer(version, entry.version)) {
        if (!iCanRestart) {
            Logger::LogInformation(tag, QStringLiteral("language file download in progress"));
        } else {
            Logger::LogInformation(tag, QStringLiteral("locale language file exists"));
            emit localeReady();
        }
        return false;
    }

    if (iDownloader) {
        iDownloader->disconnect(this);
        iDownloader->deleteLater();
    }
    Logger::LogInformation(tag, QStringLiteral("Downloading language"));
    iDownloader = new FileDownLoader(*iManager, entry.url, path, this);
    connect(iDownloader, &FileDownLoader::done, this, &AvailableLocales::onDownloadLocaleFile);
    iDownloader->SendRequestForFileDownload();
    version = entry.version;
    iCanRestart = false;
    return true;
}

void AvailableLocales::onDownloadLocaleFile()
{
    const char* const tag = "AvailableLocales::onDownloadLocaleFile";
    auto* downloader = qobject_cast<FileDownLoader*>(sender());
    if (!downloader)
        return;
    downloader->disconnect(this);
    downloader->deleteLater();
    if (downloader == iDownloader)
        iDownloader = nullptr;
    iCanRestart = true;
    iLastDownloadFailed = !downloader->Succeeded();
    if (iLastDownloadFailed) {
        // Nothing new to load: the language stays as it is, but whoever waits
        // for the file must not wait for ever.
        Logger::LogWarning(tag, QStringLiteral("language file not downloaded, status %1, error %2")
                                    .arg(downloader->StatusCode())
                                    .arg(downloader->ErrorCode()));
    } else {
        Logger::LogInformation(tag, QStringLiteral("language file downloaded"));
    }
    emit localeReady();
}

void AvailableLocales::DisconnectDownload(const QString& locale)
{
    const char* const tag = "AvailableLocales::DisconnectDownload";
    disconnect();
    if (!iCanRestart && iDownloader) {
        iDownloader->disconnect(this);
        iDownloader->deleteLater(); // abandons the transfer; nothing of it is kept
        iDownloader = nullptr;
        if (IsUsableLocale(locale)) {
            const QString path = SystemConfig::GetUserLocalePath(locale, true, true);
            Logger::LogInformation(tag, QStringLiteral("incomplete language file, deleting %1").arg(path));
            QFile::remove(path);
        }
        return;
    }
    Logger::LogInformation(tag, QStringLiteral("nothing to do"));
}
