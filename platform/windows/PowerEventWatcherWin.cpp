#include "PowerEventWatcher.h"

namespace Platform {
namespace {

// Windows sends the power broadcasts to the program's windows, where the
// message dispatcher hands them to its filters; there is nothing to watch
// besides that.
class SilentPowerEventWatcher : public PowerEventWatcher
{
public:
    explicit SilentPowerEventWatcher(QObject* parent) : PowerEventWatcher(parent) {}

    bool Start() override
    {
        iWatching = true;
        return true;
    }
    void Stop() override { iWatching = false; }
    bool IsWatching() const override { return iWatching; }

private:
    bool iWatching = false;
};

} // namespace

PowerEventWatcher* PowerEventWatcher::Create(QObject* parent)
{
    return new SilentPowerEventWatcher(parent);
}

} // namespace Platform
