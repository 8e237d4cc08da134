#include "SystemDescription.h"

#include <QSysInfo>

namespace Platform {

SystemDescription DescribeSystem()
{
    return {QStringLiteral("Linux"), LinuxVersion(QSysInfo::kernelVersion()),
            LinuxArchitecture(QSysInfo::currentCpuArchitecture())};
}

QString PluginSuffix()
{
    return QStringLiteral(".so");
}

} // namespace Platform
