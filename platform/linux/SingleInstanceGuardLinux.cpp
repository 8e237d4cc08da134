#include "Logger.h"
#include "SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// How long a second instance tries to reach the first before it gives up.
constexpr int kNotifyTimeoutMs = 1000;
constexpr int kRetryMs = 50;
// Starts that come in a burst (a double click on the launcher) show the
// program once: at most one unhide() a second, the rest folded into it.
constexpr qint64 kUnhideIntervalMs = 1000;
const char kUnhide[] = "unhide\n";

// Makes `folder` (its parent must exist) or takes the one there, if it is this
// user's own and no one else may enter it. Else sets `why` and returns false.
bool OwnPrivateFolder(const QByteArray& folder, QString& why)
{
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info;
    if (::lstat(folder.constData(), &info) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = QStringLiteral("it is no folder");
        return false;
    }
    if (info.st_uid != ::getuid()) {
        why = QStringLiteral("it belongs to user %1").arg(info.st_uid);
        return false;
    }
    if ((info.st_mode & 0077) != 0) {
        why =
            QStringLiteral("others may enter it (mode %1)").arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

// A folder only this user can enter: the session's runtime folder, or a folder
// of our own in the temporary folder when there is no session (for example
// over ssh). A folder there that is not ours, or that others may enter, is not
// used: any local user can make that name first, and must not keep us from
// starting. Then a folder in the user's own home is taken.
QString PrivateFolder(int& error)
{
    const char* tag = "SingleInstanceGuard::PrivateFolder";
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 0077) == 0)
        return QFile::decodeName(runtime);

    const QByteArray temporary =
        QFile::encodeName(QDir::tempPath()) + "/kestrova-" + QByteArray::number(::getuid());
    QString why;
    if (OwnPrivateFolder(temporary, why))
        return QFile::decodeName(temporary);

    QString base = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    const QByteArray home = QFile::encodeName(base + QStringLiteral("/kestrova"));
    Logger::LogWarning(tag, QStringLiteral("%1 is not usable for the instance lock (%2); %3 is used instead")
                                .arg(QFile::decodeName(temporary), why, QFile::decodeName(home)));
    QString homeWhy;
    if (QDir().mkpath(base) && OwnPrivateFolder(home, homeWhy))
        return QFile::decodeName(home);
    Logger::LogWarning(tag, QStringLiteral("%1 is not usable either (%2)")
                                .arg(QFile::decodeName(home),
                                     homeWhy.isEmpty() ? QStringLiteral("cannot make it") : homeWhy));
    error = EACCES;
    return QString();
}

bool SameUser(const QLocalSocket& socket)
{
    ucred peer;
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::getuid();
}

} // namespace

// The first instance holds an exclusive lock on a file in the user's private
// folder and listens on a local socket beside it. The kernel lets the lock go
// when a process ends in any way, so the lock of one that crashed is simply
// taken by the next start, and its socket file replaced.
class SingleInstanceGuard::Private
{
public:
    QString iName;
    int iLockFd = -1;
    QLocalServer* iServer = nullptr;
    int iLastError = 0;
    QElapsedTimer iLastUnhide;
    QTimer iFoldedUnhide;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& name, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->iName = name;
    d->iFoldedUnhide.setSingleShot(true);
    connect(&d->iFoldedUnhide, &QTimer::timeout, this, [this] {
        d->iLastUnhide.start();
        emit unhide();
    });
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    Stop();
}

bool SingleInstanceGuard::Acquire()
{
    if (d->iLockFd >= 0)
        return true;
    d->iLastError = 0;
    const QString folder = PrivateFolder(d->iLastError);
    if (folder.isEmpty()) {
        Logger::LogWarning("SingleInstanceGuard::Acquire",
                           QStringLiteral("No private folder for the instance lock: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(d->iLastError))));
        return false;
    }
    const QString base = folder + QLatin1Char('/') + d->iName;
    const QString socketPath = base + QStringLiteral(".socket");

    const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        d->iLastError = errno;
        Logger::LogWarning(
            "SingleInstanceGuard::Acquire",
            QStringLiteral("Cannot open %1: %2")
                .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            d->iLastError = error;
            Logger::LogWarning(
                "SingleInstanceGuard::Acquire",
                QStringLiteral("Cannot lock %1: %2")
                    .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(error))));
            return false;
        }
        // Another instance runs: ask it to show itself.
        d->iLastError = EEXIST;
        // The first may be starting up and not listen yet: keep trying a while.
        const QDeadlineTimer deadline(kNotifyTimeoutMs);
        QLocalSocket first;
        for (;;) {
            first.connectToServer(socketPath);
            if (first.waitForConnected(int(deadline.remainingTime()))) {
                first.write(kUnhide);
                first.waitForBytesWritten(int(deadline.remainingTime()));
                first.disconnectFromServer();
                break;
            }
            if (deadline.hasExpired())
                break;
            QThread::msleep(kRetryMs);
        }
        Logger::LogTrace("SingleInstanceGuard::Acquire", QStringLiteral("Another instance runs"));
        return false;
    }

    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.constData(), size_t(pid.size())) != pid.size())
        Logger::LogTrace("SingleInstanceGuard::Acquire", QStringLiteral("Could not note the process id"));

    // Under our lock the socket file, if any, is a dead instance's.
    QLocalServer::removeServer(socketPath);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        d->iLastError = EADDRINUSE;
        Logger::LogWarning("SingleInstanceGuard::Acquire",
                           QStringLiteral("Cannot listen on %1: %2").arg(socketPath, server->errorString()));
        delete server;
        ::close(fd);
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            if (!SameUser(*socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const auto drain = [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kUnhide)
                        RequestUnhide();
                }
            };
            connect(socket, &QLocalSocket::readyRead, this, drain);
            connect(socket, &QLocalSocket::disconnected, this, drain);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            drain();
        }
    });
    d->iLockFd = fd;
    d->iServer = server;
    return true;
}

void SingleInstanceGuard::Stop()
{
    if (d->iLockFd < 0)
        return;
    // The socket goes first: a start that wins the lock then finds no server
    // of ours in its way.
    delete d->iServer;
    d->iServer = nullptr;
    d->iFoldedUnhide.stop();
    ::close(d->iLockFd);
    d->iLockFd = -1;
    Logger::LogTrace("SingleInstanceGuard::Stop", QStringLiteral("Instance guard released"));
}

void SingleInstanceGuard::RequestUnhide()
{
    if (d->iFoldedUnhide.isActive())
        return;
    const qint64 since = d->iLastUnhide.isValid() ? d->iLastUnhide.elapsed() : kUnhideIntervalMs;
    if (since >= kUnhideIntervalMs) {
        d->iLastUnhide.start();
        emit unhide();
        return;
    }
    d->iFoldedUnhide.start(int(kUnhideIntervalMs - since));
}

bool SingleInstanceGuard::IsHeld() const
{
    return d->iLockFd >= 0;
}

int SingleInstanceGuard::LastError() const
{
    return d->iLastError;
}

} // namespace Platform
