#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

// Started with administrator rights on behalf of a user, the program starts
// itself again as that user: it is a desktop program of that user and must not
// write root-owned files into the user's folders.
//
// Call first in main, before the application object exists. True when a copy
// now runs as the user: the caller returns 0 at once. False when the program
// runs on in this process (no rights to drop, or the restart failed, which is
// logged as a warning).
bool RestartWithoutAdministratorRights(int argc, char** argv);

// The rules of the Linux form, kept apart so that they can be checked alone.
namespace AdminRights {

using Environment = QMap<QString, QString>;

struct Decision
{
    enum class Action
    {
        RunOn,            // not running as root: nothing to do
        RunOnWithWarning, // root, but no user to return to (or an unusable one)
        RestartAsUser
    };
    Action action = Action::RunOn;
    uint uid = 0;   // the user to become, for RestartAsUser
    QString reason; // why, for the log
};

// Decides from the effective user id and the environment of the process
// (PKEXEC_UID from pkexec, SUDO_UID from sudo).
Decision Decide(uint effectiveUid, const Environment& environment);

struct Account
{
    uint uid = 0;
    uint gid = 0;
    QString name;
    QString home;
    QString shell;
};

// The environment the copy runs with: the display and session variables kept,
// the user's own HOME, USER, LOGNAME, SHELL and XDG_RUNTIME_DIR, and nothing
// that only made sense for root (the sudo and pkexec markers, root's XDG base
// folders). runtimeDir is the user's runtime folder when it exists.
Environment BuildUserEnvironment(const Environment& current, const Account& account,
                                 const std::optional<QString>& runtimeDir);

} // namespace AdminRights

} // namespace Platform
