#include "SystemDescription.h"

#include <windows.h>

namespace Platform {

SystemDescription DescribeSystem()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma warning(suppress : 4996)
    GetVersionExW(&info);

    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);

    return {QStringLiteral("Windows"), WindowsVersion(int(info.dwMajorVersion), int(info.dwMinorVersion)),
            WindowsArchitecture(wow64 != FALSE)};
}

QString PluginSuffix()
{
    return QStringLiteral(".dll");
}

} // namespace Platform
