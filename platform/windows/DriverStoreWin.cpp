#include "DriverStore.h"

#include <difxapi.h>
#include <windows.h>

namespace Platform {

namespace {

constexpr DWORD kPathLength = MAX_PATH;

class DriverStoreWin : public IDriverStore
{
public:
    quint32 InstallPackage(const QString& infPath, bool& rebootRequired) override
    {
        BOOL reboot = FALSE;
        const std::wstring path = infPath.toStdWString();
        const DWORD result = DriverPackageInstallW(path.c_str(), 0, nullptr, &reboot);
        rebootRequired = reboot != FALSE;
        return result;
    }

    quint32 GetStorePath(const QString& infPath, QString& storePath) override
    {
        wchar_t buffer[kPathLength] = {};
        DWORD length = kPathLength;
        const std::wstring path = infPath.toStdWString();
        const DWORD result = DriverPackageGetPathW(path.c_str(), buffer, &length);
        if (result == ERROR_SUCCESS) {
            storePath = QString::fromWCharArray(buffer);
        }
        return result;
    }

    quint32 UninstallPackage(const QString& storePath, quint32 flags, bool& rebootRequired) override
    {
        BOOL reboot = FALSE;
        const std::wstring path = storePath.toStdWString();
        const DWORD result = DriverPackageUninstallW(path.c_str(), flags, nullptr, &reboot);
        rebootRequired = reboot != FALSE;
        return result;
    }
};

} // namespace

QString DefaultDriverStoreFolder()
{
    return QString();
}

quint32 DriverResultFromErrno(int error)
{
    return error == 0 ? DriverResult::Success : DriverResult::CannotMake;
}

std::unique_ptr<IDriverStore> CreateDriverStore(const QString&)
{
    return std::make_unique<DriverStoreWin>();
}

} // namespace Platform
