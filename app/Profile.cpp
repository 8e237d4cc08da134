#include "Profile.h"

#include "Logger.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString Profile::Folder()
{
    const QString value = qEnvironmentVariable(kVariable).trimmed();
    if (value.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(value).absoluteFilePath());
}

void Profile::Apply()
{
    const QString folder = Folder();
    if (folder.isEmpty()) {
        SystemConfig::SetDesktopFoldersFromStandardPaths();
        return;
    }
    const QDir profile(folder);
    const auto path = [&profile](const char* name) {
        return QDir::toNativeSeparators(profile.filePath(QLatin1String(name)));
    };
    profile.mkpath(QStringLiteral("."));
    profile.mkpath(QStringLiteral("Downloads"));
    SystemConfig::SetDesktopFolders(QDir::toNativeSeparators(folder), path("Documents"), path("Cache"),
                                    QDir::toNativeSeparators(folder), path("Downloads"));

    // The profile's own resources, seeded from the installed ones so that a
    // fresh profile starts with the shipped defaults.
    const QString installed = SystemConfig::GetResourcesPath();
    const QString resources = path("Resources");
    profile.mkpath(QStringLiteral("Resources"));
    const QDir source(installed);
    for (const QString& name : source.entryList(QDir::Files)) {
        const QString target = QDir(resources).filePath(name);
        if (!QFileInfo::exists(target))
            QFile::copy(source.filePath(name), target);
    }
    SystemConfig::SetResourcesPath(resources);
}
