#include "AdminRights.h"

namespace Platform {
namespace AdminRights {

namespace {

// A user id handed on by sudo or pkexec; none for root itself, for a value
// that is not a number, and for the "no user" id (uid_t -1).
std::optional<uint> CallerUid(const Environment& environment, const QString& name)
{
    bool ok = false;
    const uint uid = environment.value(name).toUInt(&ok);
    if (!ok || uid == 0 || uid == 0xFFFFFFFFu)
        return std::nullopt;
    return uid;
}

} // namespace

Decision Decide(uint effectiveUid, const Environment& environment)
{
    Decision decision;
    if (effectiveUid != 0)
        return decision;
    // pkexec first: it clears the environment, so a SUDO_UID beside its mark
    // can only be older than it.
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const auto uid = CallerUid(environment, QLatin1String(name))) {
            decision.action = Decision::Action::RestartAsUser;
            decision.uid = *uid;
            decision.reason =
                QStringLiteral("Started as root for user %1 (%2)").arg(*uid).arg(QLatin1String(name));
            return decision;
        }
    }
    decision.action = Decision::Action::RunOnWithWarning;
    decision.reason =
        QStringLiteral("Running as root: no user to return to (neither SUDO_UID nor PKEXEC_UID names "
                       "one); the program's files will belong to root");
    return decision;
}

Environment BuildUserEnvironment(const Environment& current, const Account& account,
                                 const std::optional<QString>& runtimeDir)
{
    Environment environment = current;
    for (const char* name :
         {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "SUDO_PS1", "PKEXEC_UID", "MAIL"})
        environment.remove(QLatin1String(name));

    // Base folders kept by "sudo -E" are the user's own only when they lie in
    // the user's home; root's would have the program write there.
    const QString home =
        account.home.endsWith(QLatin1Char('/')) ? account.home : account.home + QLatin1Char('/');
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty() && !value.startsWith(home))
            environment.remove(QLatin1String(name));
    }

    environment.insert(QStringLiteral("HOME"), account.home);
    environment.insert(QStringLiteral("USER"), account.name);
    environment.insert(QStringLiteral("LOGNAME"), account.name);
    if (!account.shell.isEmpty())
        environment.insert(QStringLiteral("SHELL"), account.shell);

    if (runtimeDir) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), *runtimeDir);
        // The session bus of a systemd user session lives there.
        if (!environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=%1/bus").arg(*runtimeDir));
    } else {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    // DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and a given DBUS_SESSION_BUS_ADDRESS
    // stay as they are: they name the user's own session.
    return environment;
}

} // namespace AdminRights
} // namespace Platform
