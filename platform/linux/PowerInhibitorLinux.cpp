#include "Logger.h"
#include "PowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <poll.h>

namespace Platform {
namespace {

const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
// logind answers at once; a hung system bus must not hold the program up long.
constexpr int kCallTimeoutMs = 5000;

// A logind inhibitor lock: logind keeps the computer awake for as long as the
// file descriptor it hands out stays open, so holding the lock is holding the
// descriptor and releasing it is closing it.
class LogindPowerInhibitor : public IPowerInhibitor
{
public:
    explicit LogindPowerInhibitor(const QString& who) : iWho(who) {}
    ~LogindPowerInhibitor() override { Release(); }

    bool Acquire(const QString& why) override
    {
        if (iLock.isValid()) {
            if (!IsLost())
                return true;
            Logger::LogWarning("PowerInhibitor::Acquire",
                               QStringLiteral("The keep-awake lock was lost; taking it again"));
            iLock = QDBusUnixFileDescriptor();
        }

        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            WarnOnce(QStringLiteral("No system bus, the computer may sleep while a device installs: %1")
                         .arg(bus.lastError().message()));
            return false;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(kLogindService), QLatin1String(kLogindPath),
                                           QLatin1String(kLogindManager), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << iWho << why << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid() || !reply.value().isValid()) {
            WarnOnce(
                QStringLiteral("logind refused the keep-awake lock, the computer may sleep while a device "
                               "installs: %1")
                    .arg(reply.error().message()));
            return false;
        }
        iLock = reply.value();
        Logger::LogTrace("PowerInhibitor::Acquire", QStringLiteral("Keep-awake lock taken: %1").arg(why));
        return true;
    }

    void Release() override
    {
        if (!iLock.isValid())
            return;
        iLock = QDBusUnixFileDescriptor();
        Logger::LogTrace("PowerInhibitor::Release", QStringLiteral("Keep-awake lock released"));
    }

    bool IsHeld() const override { return iLock.isValid() && !IsLost(); }

private:
    // logind reads the other end of the pipe; when it is gone (logind
    // restarted and forgot the lock) our end reports an error.
    bool IsLost() const
    {
        pollfd end = {iLock.fileDescriptor(), POLLOUT, 0};
        return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLERR | POLLHUP | POLLNVAL));
    }

    void WarnOnce(const QString& message)
    {
        if (iWarned)
            return;
        iWarned = true;
        Logger::LogWarning("PowerInhibitor::Acquire", message);
    }

    QString iWho;
    QDBusUnixFileDescriptor iLock;
    bool iWarned = false;
};

} // namespace

std::unique_ptr<IPowerInhibitor> CreatePowerInhibitor(const QString& who)
{
    return std::make_unique<LogindPowerInhibitor>(who);
}

} // namespace Platform
