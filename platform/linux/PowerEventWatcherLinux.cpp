#include "PowerEventWatcher.h"

namespace Platform {
namespace {

class LogindPowerEventWatcher : public PowerEventWatcher
{
public:
    explicit LogindPowerEventWatcher(QObject* parent) : PowerEventWatcher(parent) {}

    bool Start() override { return false; }
    void Stop() override {}
    bool IsWatching() const override { return false; }
};

} // namespace

std::unique_ptr<PowerEventWatcher> PowerEventWatcher::Create(QObject* parent)
{
    return std::make_unique<LogindPowerEventWatcher>(parent);
}

} // namespace Platform
