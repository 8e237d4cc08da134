#include "Logger.h"
#include "PowerEventWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace Platform {
namespace {

const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
const char kPrepareForSleep[] = "PrepareForSleep";

// logind announces sleep with PrepareForSleep(true) and the wake-up with
// PrepareForSleep(false). The bus tells us the sender, and the match names
// logind's own bus name, so no other peer can fake the signal.
class LogindPowerEventWatcher : public PowerEventWatcher
{
    Q_OBJECT

public:
    explicit LogindPowerEventWatcher(QObject* parent) : PowerEventWatcher(parent) {}
    ~LogindPowerEventWatcher() override { Stop(); }

    bool Start() override
    {
        if (iWatching)
            return true;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            WarnOnce(QStringLiteral("No system bus, sleep and wake-up go unnoticed: %1")
                         .arg(bus.lastError().message()));
            return false;
        }
        if (!bus.interface() || !bus.interface()->isServiceRegistered(QLatin1String(kLogindService))) {
            WarnOnce(QStringLiteral("No logind on the system bus, sleep and wake-up go unnoticed"));
            return false;
        }
        iWatching = bus.connect(QLatin1String(kLogindService), QLatin1String(kLogindPath),
                                QLatin1String(kLogindManager), QLatin1String(kPrepareForSleep), this,
                                SLOT(onPrepareForSleep(bool)));
        if (!iWatching)
            WarnOnce(QStringLiteral("Could not listen to logind: %1").arg(bus.lastError().message()));
        return iWatching;
    }

    void Stop() override
    {
        if (!iWatching)
            return;
        iWatching = false;
        QDBusConnection::systemBus().disconnect(
            QLatin1String(kLogindService), QLatin1String(kLogindPath), QLatin1String(kLogindManager),
            QLatin1String(kPrepareForSleep), this, SLOT(onPrepareForSleep(bool)));
    }

    bool IsWatching() const override { return iWatching; }

private slots:
    void onPrepareForSleep(bool sleeping)
    {
        if (sleeping)
            emit aboutToSleep();
        else
            emit wokeUp();
    }

private:
    void WarnOnce(const QString& message)
    {
        if (iWarned)
            return;
        iWarned = true;
        Logger::LogWarning("PowerEventWatcher::Start", message);
    }

    bool iWatching = false;
    bool iWarned = false;
};

} // namespace

PowerEventWatcher* PowerEventWatcher::Create(QObject* parent)
{
    return new LogindPowerEventWatcher(parent);
}

} // namespace Platform

#include "PowerEventWatcherLinux.moc"
