#include "AdminRights.h"
#include "Logger.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform {
namespace {

void Warn(const QString& message)
{
    Logger::LogWarning("AdminRights::RestartWithoutAdministratorRights", message);
    std::fprintf(stderr, "KestrovaDesk: %s\n", qPrintable(message));
}

AdminRights::Environment CurrentEnvironment()
{
    AdminRights::Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QString text = QString::fromLocal8Bit(*entry);
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals > 0)
            environment.insert(text.left(equals), text.mid(equals + 1));
    }
    return environment;
}

std::optional<AdminRights::Account> LookUp(uint uid)
{
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    AdminRights::Account account;
    account.uid = uid;
    account.gid = found->pw_gid;
    account.name = QFile::decodeName(found->pw_name);
    account.home = QFile::decodeName(found->pw_dir);
    account.shell = QFile::decodeName(found->pw_shell);
    return account;
}

std::optional<QString> RuntimeDir(uint uid)
{
    const QByteArray path = "/run/user/" + QByteArray::number(uid);
    struct stat info;
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid_t(uid))
        return QFile::decodeName(path);
    return std::nullopt;
}

} // namespace

// Everything the copy needs is prepared before fork: the child only makes
// system calls and then replaces itself with the program. A pipe that exec
// closes tells the parent whether the exec happened.
bool RestartWithoutAdministratorRights(int argc, char** argv)
{
    const AdminRights::Environment current = CurrentEnvironment();
    const AdminRights::Decision decision = AdminRights::Decide(::geteuid(), current);
    if (decision.action == AdminRights::Decision::Action::RunOn)
        return false;
    if (decision.action == AdminRights::Decision::Action::RunOnWithWarning) {
        Warn(decision.reason);
        return false;
    }

    const std::optional<AdminRights::Account> account = LookUp(decision.uid);
    if (!account) {
        Warn(QStringLiteral("Running as root: user %1 is not known to the system").arg(decision.uid));
        return false;
    }

    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        Warn(QStringLiteral("Running as root: the program's own path cannot be read"));
        return false;
    }
    program[length] = '\0';

    const QByteArray name = QFile::encodeName(account->name);
    std::vector<gid_t> groups(64);
    int groupCount = int(groups.size());
    if (::getgrouplist(name.constData(), gid_t(account->gid), groups.data(), &groupCount) < 0) {
        groups.resize(size_t(groupCount));
        if (::getgrouplist(name.constData(), gid_t(account->gid), groups.data(), &groupCount) < 0)
            groupCount = 0;
    }
    groups.resize(size_t(groupCount));

    QByteArrayList environmentTexts;
    const AdminRights::Environment environment =
        AdminRights::BuildUserEnvironment(current, *account, RuntimeDir(account->uid));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        environmentTexts << (it.key() + QLatin1Char('=') + it.value()).toLocal8Bit();
    std::vector<char*> envp;
    for (QByteArray& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    const QByteArray home = QFile::encodeName(account->home);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        Warn(QStringLiteral("Running as root: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        Warn(QStringLiteral("Running as root: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        int error = 0;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid_t(account->gid)) != 0 ||
            ::setuid(uid_t(account->uid)) != 0)
            error = errno;
        else if (::setuid(0) == 0) // the rights must be gone for good
            error = EPERM;
        if (error == 0) {
            // A working folder the user cannot enter (root's home) becomes the user's home.
            if (::access(".", R_OK | X_OK) != 0 && ::chdir(home.constData()) != 0 && ::chdir("/") != 0)
                error = errno;
        }
        if (error == 0) {
            ::execve(program, arguments.data(), envp.data());
            error = errno;
        }
        const ssize_t written = ::write(report[1], &error, sizeof error);
        Q_UNUSED(written);
        ::_exit(127);
    }

    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == 0) {
        Logger::LogInformation("AdminRights::RestartWithoutAdministratorRights",
                               QStringLiteral("%1: started again as %2").arg(decision.reason, account->name));
        return true;
    }
    ::waitpid(child, nullptr, 0);
    Warn(QStringLiteral("Running as root: could not start again as %1: %2")
             .arg(account->name, QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

} // namespace Platform
