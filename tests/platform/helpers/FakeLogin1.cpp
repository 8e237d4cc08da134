// A stand-in for logind on a private bus: it hands out inhibitor locks the way
// logind does (the write end of a pipe whose read end it keeps) and emits
// PrepareForSleep on request. A control object lets the test see how many
// locks are still held and drop them as a restarted logind would.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeManager() override { DropAll(); }

    // The read ends whose write end someone still holds.
    int OpenCount() const
    {
        int open = 0;
        for (int fd : iReadEnds) {
            pollfd end = {fd, POLLIN, 0};
            if (::poll(&end, 1, 0) == 0)
                ++open; // nothing to read and no hang-up: a writer is still there
        }
        return open;
    }

    int TakenCount() const { return iRequests.size(); }
    QString LastRequest() const { return iRequests.isEmpty() ? QString() : iRequests.last(); }

    void DropAll()
    {
        for (int fd : iReadEnds)
            ::close(fd);
        iReadEnds.clear();
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        iRequests << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        iReadEnds << ends[0];
        const QDBusUnixFileDescriptor handedOut(ends[1]); // holds its own copy
        ::close(ends[1]);
        return handedOut;
    }

signals:
    void PrepareForSleep(bool start);

private:
    QList<int> iReadEnds;
    QStringList iRequests;
};

class FakeControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrova.FakeLogin1")

public:
    explicit FakeControl(FakeManager& manager) : iManager(manager) {}

public slots:
    int OpenCount() const { return iManager.OpenCount(); }
    int TakenCount() const { return iManager.TakenCount(); }
    QString LastRequest() const { return iManager.LastRequest(); }
    void DropAll() { iManager.DropAll(); }
    void EmitPrepareForSleep(bool start) { emit iManager.PrepareForSleep(start); }

private:
    FakeManager& iManager;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    FakeManager manager;
    FakeControl control(manager);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject(QStringLiteral("/org/kestrova/FakeLogin1"), &control,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake-login1: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "FakeLogin1.moc"
