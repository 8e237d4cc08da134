#include "SystemControl.h"

#include <windows.h>

namespace Platform {

namespace {

constexpr DWORD kPathLength = MAX_PATH;
// Planned, software, reconfiguration.
constexpr DWORD kRestartReason = 0x80030004;

class SystemControlWin : public ISystemControl
{
public:
    bool ProgramPath(QString& path) override
    {
        wchar_t buffer[kPathLength] = {};
        const DWORD length = GetModuleFileNameW(nullptr, buffer, kPathLength);
        if (length == 0) {
            return false;
        }
        path = QString::fromWCharArray(buffer, int(length));
        return true;
    }

    bool StartProgram(const QString& program, const QString& workingFolder) override
    {
        std::wstring application = program.toStdWString();
        std::wstring folder = workingFolder.toStdWString();
        wchar_t commandLine[1] = {L'\0'};
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(application.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                            folder.c_str(), &startup, &process)) {
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }

    bool RestartSystem() override { return ExitWindowsEx(EWX_REBOOT, kRestartReason) != FALSE; }

    QChar PathSeparator() const override { return QLatin1Char('\\'); }
    QString ProgramSuffix() const override { return QStringLiteral(".EXE"); }
};

} // namespace

std::unique_ptr<ISystemControl> CreateSystemControl()
{
    return std::make_unique<SystemControlWin>();
}

} // namespace Platform
