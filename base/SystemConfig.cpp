#include "SystemConfig.h"

#include "SingletonHook.h"
#include "SystemDescription.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kInstanceName = QStringLiteral("SystemConfig");
const QString kPrefsIni = QStringLiteral("prefs.ini");
const QString kApplicationIni = QStringLiteral("application.ini");
const QString kConfigurationXml = QStringLiteral("Configuration.xml");
const QString kDownloadUrlsXml = QStringLiteral("downloadUrls.xml");
const QString kResources = QStringLiteral("Resources");
const QString kPlugins = QStringLiteral("plugins");
const QString kTranslations = QStringLiteral("translations");
const QString kDocuments = QStringLiteral("Documents");
const QString kCache = QStringLiteral("cache");
const QString kDownloads = QStringLiteral("Downloads");
const QString kLocalePrefix = QStringLiteral("ZorvikSupporter_");
const QString kLocaleExtension = QStringLiteral(".qm");

// Where an installed package keeps them, relative to the program's folder; the
// build passes its install layout in.
#ifndef KESTROVA_INSTALLED_RESOURCES
#define KESTROVA_INSTALLED_RESOURCES "../share/kestrova-desk/Resources"
#endif
#ifndef KESTROVA_INSTALLED_PLUGINS
#define KESTROVA_INSTALLED_PLUGINS "../lib/kestrova-desk/plugins"
#endif
#ifndef KESTROVA_INSTALLED_TRANSLATIONS
#define KESTROVA_INSTALLED_TRANSLATIONS "../share/kestrova-desk/translations"
#endif

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace

SystemConfig* SystemConfig::sInstance = nullptr;

SystemConfig& SystemConfig::GetInstance()
{
    if (!sInstance)
        sInstance = HookedSingleton::Shared<SystemConfig>(kInstanceName, [] { return new SystemConfig; });
    return *sInstance;
}

void SystemConfig::Delete()
{
    // Deleted by hand, the instance must not stay behind in the hook, which
    // would delete it once more at the end.
    if (SingletonHook* hook = HookedSingleton::GetInstance()) {
        if (hook->GetInstance(kInstanceName) == this)
            hook->SetInstance(kInstanceName, nullptr);
    }
    if (sInstance == this)
        sInstance = nullptr;
    delete this;
}

QString SystemConfig::Join(const QString& folder, const QString& name)
{
    if (folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QDir::separator() + name;
}

QString SystemConfig::GetPath(const QString& defaultPath, const QString& subFolder) const
{
    if (iTestPath.isEmpty())
        return defaultPath;
    return QDir::toNativeSeparators(subFolder.isEmpty() ? iTestPath : Join(iTestPath, subFolder));
}

void SystemConfig::SetDesktopFolders(const QString& data, const QString& documents, const QString& cache,
                                     const QString& home, const QString& downloads)
{
    SystemConfig& config = GetInstance();
    config.iDataLocation = data;
    config.iDocumentsLocation = documents;
    config.iCacheLocation = cache;
    config.iHomeLocation = home;
    config.iDownloadsLocation = downloads;
}

void SystemConfig::SetDesktopFoldersFromStandardPaths()
{
    const auto location = [](QStandardPaths::StandardLocation type) {
        return QDir::toNativeSeparators(QStandardPaths::writableLocation(type));
    };
    SetDesktopFolders(location(QStandardPaths::AppLocalDataLocation),
                      location(QStandardPaths::DocumentsLocation), location(QStandardPaths::CacheLocation),
                      location(QStandardPaths::HomeLocation), location(QStandardPaths::DownloadLocation));
}

void SystemConfig::SetTestPath(const QString& path)
{
    QString native = QDir::toNativeSeparators(path.trimmed());
    if (native.endsWith(QDir::separator()))
        native.chop(1);
    GetInstance().iTestPath = native;
}

const QString& SystemConfig::GetTestPath()
{
    return GetInstance().iTestPath;
}

void SystemConfig::SetResourcesPath(const QString& path)
{
    GetInstance().iResourcesLocation = QDir::toNativeSeparators(path);
}

QString SystemConfig::GetApplicationPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
}

QString SystemConfig::GetUserDataPath()
{
    const SystemConfig& config = GetInstance();
    return config.GetPath(config.iDataLocation);
}

QString SystemConfig::GetUserDocumentsPath()
{
    const SystemConfig& config = GetInstance();
    return config.GetPath(config.iDocumentsLocation, kDocuments);
}

QString SystemConfig::GetUserCachePath()
{
    const SystemConfig& config = GetInstance();
    return config.GetPath(config.iCacheLocation, kCache);
}

QString SystemConfig::GetPrefsIniPath()
{
    return Join(GetUserDataPath(), kPrefsIni);
}

QString SystemConfig::GetConfigurationFileName()
{
    return Join(GetUserDataPath(), kConfigurationXml);
}

QString SystemConfig::GetDownloadUrlsXMLPath()
{
    return Join(GetUserCachePath(), kDownloadUrlsXml);
}

QString SystemConfig::GetResourcesPath()
{
    const SystemConfig& config = GetInstance();
    if (config.iTestPath.isEmpty() && !config.iResourcesLocation.isEmpty())
        return config.iResourcesLocation;
    const QString installed =
        LocateInstallationFolder(ProgramFolder(), kResources, QStringLiteral(KESTROVA_INSTALLED_RESOURCES));
    return config.GetPath(installed, kResources);
}

QString SystemConfig::GetApplicationIniPath()
{
    return Join(GetResourcesPath(), kApplicationIni);
}

QString SystemConfig::GetPluginsPath()
{
    return LocateInstallationFolder(ProgramFolder(), kPlugins, QStringLiteral(KESTROVA_INSTALLED_PLUGINS));
}

QString SystemConfig::GetPluginPath(const QString& name)
{
    return Join(GetPluginsPath(), name + Platform::PluginSuffix());
}

QString SystemConfig::GetTranslationsPath()
{
    return LocateInstallationFolder(ProgramFolder(), kTranslations,
                                    QStringLiteral(KESTROVA_INSTALLED_TRANSLATIONS));
}

QString SystemConfig::LocateInstallationFolder(const QString& programFolder, const QString& name,
                                               const QString& installed)
{
    const QString beside = QDir(programFolder).filePath(name);
    if (!QFileInfo(beside).isDir()) {
        const QString packaged = QDir::cleanPath(QDir(programFolder).filePath(installed));
        if (QFileInfo(packaged).isDir())
            return QDir::toNativeSeparators(packaged);
    }
    return QDir::toNativeSeparators(beside);
}

QString SystemConfig::GetUsersDownloadsPath()
{
    const SystemConfig& config = GetInstance();
    if (!config.iDownloadsLocation.isEmpty() && QFileInfo(config.iDownloadsLocation).isDir())
        return config.iDownloadsLocation;

    const QString home = config.iHomeLocation;
    const QString downloads = Join(home, kDownloads);
    if (!QFileInfo(downloads).isDir())
        QDir(home).mkdir(kDownloads); // a failure still returns the path
    return downloads;
}

QString SystemConfig::GetUserLocalePath(const QString& locale, bool inUserDataFolder, bool withExtension)
{
    QString name = kLocalePrefix + locale;
    if (withExtension)
        name += kLocaleExtension;
    return inUserDataFolder ? Join(GetUserDataPath(), name) : name;
}

bool SystemConfig::CreateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;

    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = target;
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false; // ran out of path without finding a folder
        existing = parent;
    }
    if (existing == target)
        return true;

    // The rest below the existing folder is created in one step.
    QString remainder = target.mid(existing.size());
    if (remainder.startsWith(QLatin1Char('/')))
        remainder.remove(0, 1);
    return QDir(existing).mkpath(remainder);
}

bool SystemConfig::CreateUserProfile()
{
    return CreateFolder(GetUserDataPath());
}

QString SystemConfig::ApplicationShortName()
{
    return QStringLiteral("SA");
}

QString SystemConfig::UserAgent()
{
    QString version;
    if (QCoreApplication::instance())
        version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("3.0");
    return QStringLiteral("ZorvikSA/%1").arg(version);
}

void SystemConfig::GetSystemInfo(QString& os, QString& version, QString& architecture)
{
    const Platform::SystemDescription description = Platform::DescribeSystem();
    os = description.os;
    version = description.version;
    architecture = description.architecture;
}

QString SystemConfig::WStringToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring SystemConfig::QStringToWString(const QString& text)
{
    return text.toStdWString();
}

QString SystemConfig::StringToQString(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

std::string SystemConfig::QStringToString(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}
