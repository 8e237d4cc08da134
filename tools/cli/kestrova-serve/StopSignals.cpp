#include "StopSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int sPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(sPipe[0], &byte, 1);
}
} // namespace
#endif

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (sPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, sPipe) != 0)
        return;
    iNotifier = new QSocketNotifier(sPipe[1], QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    iInstalled = ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#endif
}

void StopSignals::onReadable()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(sPipe[1], &byte, 1) == 1)
        emit stopRequested(byte);
#endif
}
