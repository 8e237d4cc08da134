#include "AdminRights.h"

namespace Platform {
namespace AdminRights {

Decision Decide(uint effectiveUid, const Environment& environment)
{
    Q_UNUSED(environment);
    Decision decision;
    if (effectiveUid == 0)
        decision.action = Decision::Action::RunOnWithWarning;
    return decision;
}

Environment BuildUserEnvironment(const Environment& current, const Account& account,
                                 const std::optional<QString>& runtimeDir)
{
    Q_UNUSED(account);
    Q_UNUSED(runtimeDir);
    return current;
}

} // namespace AdminRights
} // namespace Platform
