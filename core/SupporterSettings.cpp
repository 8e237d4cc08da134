#include "SupporterSettings.h"

#include "IniFile.h"

QString Setting(const IniFile& ini, const char* section, const char* key)
{
    QString value;
    ini.GetKeyValue(QString::fromLatin1(section), QString::fromLatin1(key), value);
    return value;
}

QString SettingOr(const IniFile& ini, const char* section, const char* key, const char* fallback)
{
    const QString value = Setting(ini, section, key);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

bool SettingIsTrue(const IniFile& ini, const char* section, const char* key)
{
    QString value;
    return ini.GetKeyValue(QString::fromLatin1(section), QString::fromLatin1(key), value) &&
           IniFile::ToBool(value);
}

bool EnvironmentChanged(const QString& feedUrl, const QString& devicetypeUrl, const QString& prefix)
{
    if (prefix.isEmpty())
        return false;
    const qsizetype start = feedUrl.indexOf(prefix);
    if (start < 0)
        return false;
    const qsizetype end = feedUrl.indexOf(QLatin1Char('/'), start);
    const QString host = feedUrl.mid(start, end < 0 ? -1 : end - start);
    return !devicetypeUrl.contains(host);
}
