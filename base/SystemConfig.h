#pragma once

#include "ISupporterInstance.h"
#include "harborbase_export.h"

#include <QString>

#include <string>

// Where everything lives: the installation folder with its resources and
// plug-ins, the per-user data folder and its files, the cache, documents and
// downloads folders and the translation files. Also the user agent and the
// description of the operating system. One instance per process, shared
// through the singleton hook.
class HARBORBASE_EXPORT SystemConfig : public ISupporterInstance
{
public:
    static SystemConfig& GetInstance();
    void Delete() override;

    // downloads: the user's own downloads folder when the desktop names one.
    static void SetDesktopFolders(const QString& data, const QString& documents, const QString& cache,
                                  const QString& home, const QString& downloads = QString());
    // The same with the standard folders of the running application (its
    // organisation and application names must be set).
    static void SetDesktopFoldersFromStandardPaths();
    // Redirects the user folders below path (tests); empty for normal runs.
    static void SetTestPath(const QString& path);
    static const QString& GetTestPath();
    // The resources folder in place of the one beside the program (a
    // profile's own); empty puts the installed one back. A test path wins.
    static void SetResourcesPath(const QString& path);

    static QString GetApplicationPath();
    static QString GetUserDataPath();
    static QString GetUserDocumentsPath();
    static QString GetUserCachePath();
    static QString GetPrefsIniPath();
    static QString GetConfigurationFileName();
    static QString GetDownloadUrlsXMLPath();
    static QString GetResourcesPath();
    static QString GetApplicationIniPath();
    static QString GetPluginsPath();
    static QString GetPluginPath(const QString& name);
    // The program's own translation files (not the ones the feed delivers).
    static QString GetTranslationsPath();
    static QString GetUsersDownloadsPath();
    static QString GetUserLocalePath(const QString& locale, bool inUserDataFolder, bool withExtension);

    // The installation folder name of a program in programFolder: beside the
    // program when it is there (the build tree, a portable copy), else at
    // installed, relative to programFolder (the layout of an installed
    // package). When neither exists, the one beside the program, so that
    // messages name the usual place.
    static QString LocateInstallationFolder(const QString& programFolder, const QString& name,
                                            const QString& installed);

    static bool CreateFolder(const QString& path);
    static bool CreateUserProfile();

    static QString ApplicationShortName();
    static QString UserAgent();
    static void GetSystemInfo(QString& os, QString& version, QString& architecture);

    static QString WStringToQString(const std::wstring& text);
    static std::wstring QStringToWString(const QString& text);
    static QString StringToQString(const std::string& text);
    static std::string QStringToString(const QString& text);

private:
    SystemConfig() = default;
    ~SystemConfig() override = default;

    QString GetPath(const QString& defaultPath, const QString& subFolder = QString()) const;
    static QString Join(const QString& folder, const QString& name);

    QString iTestPath;
    QString iDataLocation;
    QString iDocumentsLocation;
    QString iCacheLocation;
    QString iHomeLocation;
    QString iDownloadsLocation;
    QString iResourcesLocation;

    static SystemConfig* sInstance;
};
