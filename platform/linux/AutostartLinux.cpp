#include "Autostart.h"

namespace Platform {

bool Autostart::IsEnabled()
{
    return false;
}

bool Autostart::Enable(const QString& programPath)
{
    Q_UNUSED(programPath);
    return false;
}

bool Autostart::Disable()
{
    return true;
}

QString Autostart::EntryLocation()
{
    return QString();
}

} // namespace Platform
