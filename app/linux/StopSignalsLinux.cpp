#include "StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// A signal handler may do next to nothing: it writes the signal's number into
// a pipe, and a notifier on the main thread reads it from there.
namespace {
int sPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(sPipe[1], &number, 1);
    (void)written;
}
} // namespace

class StopSignals::Private
{
public:
    QSocketNotifier* notifier = nullptr;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), d(new Private) {}

StopSignals::~StopSignals()
{
    if (d->notifier) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    delete d;
}

bool StopSignals::Install()
{
    if (d->notifier)
        return true;
    if (sPipe[0] < 0 && ::pipe2(sPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    d->notifier = new QSocketNotifier(sPipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(sPipe[0], &number, 1) == 1)
            emit stopRequested(number);
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}
