#include "Logger.h"
#include "SingleInstanceGuard.h"

#include <QThread>

#include <atomic>
#include <windows.h>

namespace Platform {

namespace {

// An auto-reset event: a second start finds it, pulses it once and ends; the
// first instance's waiting thread wakes up. Guards of other names (tests) get
// events of their own.
const wchar_t kProgramEvent[] = L"ZORVIKSUPPORTERWIN32SINGLEINSTANCEMUTEX";

std::wstring EventName(const QString& name)
{
    if (name == QLatin1String("KestrovaDesk"))
        return kProgramEvent;
    return kProgramEvent + (QLatin1Char('_') + name.toUpper()).toStdWString();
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
    // The thread tells a stop from a wake-up by the cleared handle field, and
    // rests a second after each wake-up.
    d->iWaiter = QThread::create([this, event] {
        for (;;) {
            if (WaitForSingleObjectEx(event, INFINITE, TRUE) == WAIT_OBJECT_0) {
                if (!d->iEvent.load()) {
                    Logger::LogTrace("ApplicationMutex::run",
                                     QStringLiteral("iApplicationMutex is signaled and Stop() was called."));
                    return;
                }
                // Delivered on the guard's own thread, like the Linux form.
                QMetaObject::invokeMethod(
                    this, [this] { RequestUnhide(); }, Qt::QueuedConnection);
            }
            Sleep(1000);
            if (!d->iEvent.load()) {
                Logger::LogTrace("ApplicationMutex::run", QStringLiteral("iApplicationMutex is closed."));
                return;
            }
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
    Logger::LogTrace("ApplicationMutex::Stop", QStringLiteral("Before SetEvent(iApplicationMutex)."));
    SetEvent(event);
    d->iWaiter->wait(5000);
    delete d->iWaiter;
    d->iWaiter = nullptr;
    Logger::LogTrace("ApplicationMutex::Stop", QStringLiteral("Before CloseHandle(iApplicationMutex)."));
    CloseHandle(event);
    Logger::LogTrace("ApplicationMutex::Stop", QStringLiteral("After CloseHandle(iApplicationMutex)."));
}

// The waiting thread rests a second after each wake-up, which paces the calls.
void SingleInstanceGuard::RequestUnhide()
{
    emit unhide();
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
