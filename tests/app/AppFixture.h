#pragma once

#include "IniFile.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A user folder of its own for each test, with the shipped application file,
// and a support manager that has read it but was never started.
class AppFixture
{
public:
    AppFixture()
    {
        // One hook for the whole test program: the first one installed stays.
        static SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        SystemConfig::SetTestPath(iFolder.path());
        qputenv("XDG_CONFIG_HOME", QDir(iFolder.path()).filePath("config").toUtf8());
        QDir(iFolder.path()).mkpath("Resources");
        IniFile application;
        application.SetKeyValue("App", "Version", "3.0.0");
        application.SetKeyValue("Ports", "FlashConnection", "4000");
        application.SetKeyValue("Environment", "Locale", "en_GB");
        application.WriteFile(QDir(iFolder.path()).filePath("Resources/application.ini"));
    }

    std::unique_ptr<SupporterManager> Manager(const QMap<QString, QString>& preferences = {})
    {
        auto manager = std::make_unique<SupporterManager>();
        manager->ReadPreferences(false);
        IniFile ini = manager->Preferences();
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
            const QStringList parts = it.key().split('/');
            ini.SetKeyValue(parts.at(0), parts.at(1), it.value());
        }
        manager->SetPreferences(ini);
        return manager;
    }

    static QString Value(const IniFile& ini, const QString& section, const QString& key)
    {
        QString value;
        ini.GetKeyValue(section, key, value);
        return value;
    }

    QString Path(const QString& name) const { return QDir(iFolder.path()).filePath(name); }

private:
    QTemporaryDir iFolder;
};
