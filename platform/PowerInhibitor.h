#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Keeps the computer from going to sleep (or idling into it) while something
// must not be interrupted, such as a device installing its content.
class IPowerInhibitor
{
public:
    virtual ~IPowerInhibitor() = default;

    // Takes the keep-awake lock, naming why (shown by the desktop to the user,
    // for example "Installing content on Tarnex 300"). Calling it again while the
    // lock is held and still valid does nothing; a lock that was lost (the power
    // service restarted) is taken anew. True while the lock is held afterwards.
    // Without a power service it returns false and logs one warning for the
    // life of this object, however often it is called.
    virtual bool Acquire(const QString& why) = 0;
    // Lets the computer sleep again; nothing when the lock is not held.
    virtual void Release() = 0;
    virtual bool IsHeld() const = 0;
};

// The platform's inhibitor (a logind inhibitor lock on Linux, the thread's
// execution state on Windows). who names the program to the power service.
// Release happens at the latest when the object is destroyed.
std::unique_ptr<IPowerInhibitor> CreatePowerInhibitor(const QString& who = QStringLiteral("KestrovaDesk"));

} // namespace Platform
