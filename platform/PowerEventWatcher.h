#pragma once

#include <QObject>

namespace Platform {

// Tells when the computer is about to sleep and when it has woken up again.
// Signals arrive on the thread that created the watcher.
class PowerEventWatcher : public QObject
{
    Q_OBJECT

public:
    // The codes of the Windows power broadcast message that the two signals
    // stand for, for code that hands them on in that form.
    static constexpr quint32 kPowerBroadcastMessage = 536; // WM_POWERBROADCAST
    static constexpr quint32 kSuspendCode = 4;             // PBT_APMSUSPEND
    static constexpr quint32 kResumeAutomaticCode = 18;    // PBT_APMRESUMEAUTOMATIC

    ~PowerEventWatcher() override;

    // The platform's watcher (logind's PrepareForSleep on the system bus on
    // Linux; on Windows the program's message dispatcher delivers the real
    // broadcasts, so this one stays silent there), owned by parent.
    static PowerEventWatcher* Create(QObject* parent = nullptr);

    // Starts listening. False, after one warning in the log for the life of the
    // object, when there is nothing to listen to (no system bus, no logind);
    // the program runs on without power events then.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsWatching() const = 0;

signals:
    void aboutToSleep();
    void wokeUp();

protected:
    explicit PowerEventWatcher(QObject* parent);
};

} // namespace Platform
