#include "AdminRights.h"

#include <shlobj.h>
#include <windows.h>

namespace Platform {

namespace {

constexpr DWORD kPathLength = 520;
constexpr DWORD kForceFeedbackCursor = 0x40; // STARTF_FORCEONFEEDBACK

bool IsElevatedWithSplitToken()
{
    if (!IsUserAnAdmin())
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
    CloseHandle(token);
    return ok && type != TokenElevationTypeDefault;
}

} // namespace

// With split administrator tokens the desktop shell runs with the user's
// limited token: start the program again with a copy of that token.
bool RestartWithoutAdministratorRights(int, char**)
{
    if (!IsElevatedWithSplitToken())
        return false;
    wchar_t program[kPathLength] = {};
    if (GetModuleFileNameW(nullptr, program, kPathLength) == 0)
        return false;
    HWND shell = FindWindowW(L"Progman", nullptr);
    DWORD shellProcessId = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &shellProcessId))
        return false;
    HANDLE shellProcess = OpenProcess(MAXIMUM_ALLOWED, FALSE, shellProcessId);
    if (!shellProcess)
        return false;
    HANDLE shellToken = nullptr;
    HANDLE userToken = nullptr;
    bool started = false;
    if (OpenProcessToken(shellProcess, MAXIMUM_ALLOWED, &shellToken) &&
        DuplicateTokenEx(shellToken, MAXIMUM_ALLOWED, nullptr, SecurityDelegation, TokenPrimary,
                         &userToken)) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = kForceFeedbackCursor;
        PROCESS_INFORMATION process = {};
        if (CreateProcessWithTokenW(userToken, 0, program, nullptr, 0, nullptr, nullptr, &startup,
                                    &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            started = true;
        }
    }
    if (userToken)
        CloseHandle(userToken);
    if (shellToken)
        CloseHandle(shellToken);
    CloseHandle(shellProcess);
    return started;
}

} // namespace Platform
