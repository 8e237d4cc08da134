#include "Logger.h"
#include "SingleInstanceGuard.h"

#include <QThread>

#include <atomic>
#include <windows.h>

namespace Platform {

namespace {

// An auto-reset event named per user session: a second start finds it, pulses
// it once and ends; the first instance's waiting thread wakes up.
std::wstring EventName(const QString& name)
{
    return (QStringLiteral("Local\\") + name.toUpper() + QStringLiteral("SINGLEINSTANCEEVENT"))
        .toStdWString();
}

} // namespace

class SingleInstanceGuard::Private
{
public:
    QString iName;
    std::atomic<HANDLE> iEvent{nullptr};
    QThread* iWaiter = nullptr;
    int iLastError = 0;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& name, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->iName = name;
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    Stop();
}

bool SingleInstanceGuard::Acquire()
{
    if (d->iEvent)
        return true;
    const std::wstring name = EventName(d->iName);
    if (HANDLE existing = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str())) {
        SetEvent(existing);
        CloseHandle(existing);
        d->iLastError = ERROR_ALREADY_EXISTS;
        return false;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event) {
        d->iLastError = int(GetLastError());
        return false;
    }
    d->iEvent = event;
    // The thread tells a stop from a wake-up by the cleared handle field.
    d->iWaiter = QThread::create([this, event] {
        for (;;) {
            WaitForSingleObjectEx(event, INFINITE, TRUE);
            if (!d->iEvent.load()) {
                Logger::LogTrace("SingleInstanceGuard::Acquire", QStringLiteral("Instance guard stopped"));
                return;
            }
            // Delivered on the guard's own thread, like the Linux form.
            QMetaObject::invokeMethod(
                this, [this] { emit unhide(); }, Qt::QueuedConnection);
        }
    });
    d->iWaiter->setObjectName(QStringLiteral("ApplicationMutex"));
    d->iWaiter->start();
    return true;
}

void SingleInstanceGuard::Stop()
{
    HANDLE event = d->iEvent.exchange(nullptr);
    if (!event)
        return;
    SetEvent(event);
    d->iWaiter->wait(5000);
    delete d->iWaiter;
    d->iWaiter = nullptr;
    CloseHandle(event);
}

bool SingleInstanceGuard::IsHeld() const
{
    return d->iEvent.load() != nullptr;
}

int SingleInstanceGuard::LastError() const
{
    return d->iLastError;
}

} // namespace Platform
