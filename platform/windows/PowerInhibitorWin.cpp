#include "Logger.h"
#include "PowerInhibitor.h"

#include <windows.h>

namespace Platform {
namespace {

// The execution state belongs to the calling thread: Acquire and Release must
// be called on the same thread (the main thread, like the state changes that
// call them). Renewing it every minute is harmless and keeps it fresh.
class ExecutionStateInhibitor : public IPowerInhibitor
{
public:
    ~ExecutionStateInhibitor() override { Release(); }

    bool Acquire(const QString& why) override
    {
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED) == 0) {
            if (!iWarned) {
                iWarned = true;
                Logger::LogWarning("PowerInhibitor::Acquire",
                                   QStringLiteral("The computer may sleep while a device installs: error %1")
                                       .arg(GetLastError()));
            }
            return false;
        }
        if (!iHeld)
            Logger::LogTrace("PowerInhibitor::Acquire", QStringLiteral("Keep-awake lock taken: %1").arg(why));
        iHeld = true;
        return true;
    }

    void Release() override
    {
        if (!iHeld)
            return;
        SetThreadExecutionState(ES_CONTINUOUS);
        iHeld = false;
        Logger::LogTrace("PowerInhibitor::Release", QStringLiteral("Keep-awake lock released"));
    }

    bool IsHeld() const override { return iHeld; }

private:
    bool iHeld = false;
    bool iWarned = false;
};

} // namespace

std::unique_ptr<IPowerInhibitor> CreatePowerInhibitor(const QString&)
{
    return std::make_unique<ExecutionStateInhibitor>();
}

} // namespace Platform
