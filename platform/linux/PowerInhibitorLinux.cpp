#include "PowerInhibitor.h"

namespace Platform {
namespace {

class LogindPowerInhibitor : public IPowerInhibitor
{
public:
    explicit LogindPowerInhibitor(const QString& who) : iWho(who) {}

    bool Acquire(const QString&) override { return false; }
    void Release() override {}
    bool IsHeld() const override { return false; }

private:
    QString iWho;
};

} // namespace

std::unique_ptr<IPowerInhibitor> CreatePowerInhibitor(const QString& who)
{
    return std::make_unique<LogindPowerInhibitor>(who);
}

} // namespace Platform
