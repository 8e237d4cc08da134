#include "Autostart.h"

#include <QDir>
#include <QSettings>

namespace Platform {
namespace {

const char kRunKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kValueName[] = "KestrovaDesk.exe";

} // namespace

QString Autostart::EntryLocation()
{
    return QLatin1String(kRunKey) + QLatin1Char('\\') + QLatin1String(kValueName);
}

bool Autostart::IsEnabled()
{
    return QSettings(QLatin1String(kRunKey), QSettings::NativeFormat).contains(QLatin1String(kValueName));
}

bool Autostart::Enable(const QString& programPath)
{
    QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    run.setValue(QLatin1String(kValueName), QDir::toNativeSeparators(programPath));
    run.sync();
    return run.status() == QSettings::NoError;
}

bool Autostart::Disable()
{
    QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    run.remove(QLatin1String(kValueName));
    run.sync();
    return run.status() == QSettings::NoError;
}

} // namespace Platform
