#include "ControlInput.h"

#include "EventLog.h"

#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sSignalPipe[2] = {-1, -1};

void OnUnixSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(sSignalPipe[1], &byte, 1);
}

} // namespace

ControlInput::ControlInput(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sSignalPipe) == 0) {
        iSignalNotifier = new QSocketNotifier(sSignalPipe[0], QSocketNotifier::Read, this);
        connect(iSignalNotifier, &QSocketNotifier::activated, this, &ControlInput::onSignal);
        struct sigaction action = {};
        action.sa_handler = OnUnixSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM})
            ::sigaction(number, &action, nullptr);
    }
    // A terminal that belongs to the foreground job is read; a background job
    // reading it would be stopped, so it takes signals only.
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
        return;
    iInputNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(iInputNotifier, &QSocketNotifier::activated, this, &ControlInput::onInput);
}

ControlInput::~ControlInput()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int number : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM})
        ::sigaction(number, &action, nullptr);
}

void ControlInput::onSignal()
{
    char byte = 0;
    if (::read(sSignalPipe[0], &byte, 1) != 1)
        return;
    switch (byte) {
    case SIGUSR1:
        emit command(QStringLiteral("toggle-silent"));
        break;
    case SIGUSR2:
        emit command(QStringLiteral("drop-relay"));
        break;
    default:
        emit command(QStringLiteral("quit"));
    }
}

void ControlInput::onInput()
{
    char chunk[512];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) {
        // Standard input closed (or not readable): commands come by signal only.
        iInputNotifier->setEnabled(false);
        return;
    }
    iInput.append(chunk, count);
    qsizetype newline;
    while ((newline = iInput.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(iInput.left(newline)).trimmed();
        iInput.remove(0, newline + 1);
        static const QStringList known = {QStringLiteral("silent"),        QStringLiteral("answer"),
                                          QStringLiteral("toggle-silent"), QStringLiteral("drop-relay"),
                                          QStringLiteral("refuse-relay"),  QStringLiteral("accept-relay"),
                                          QStringLiteral("leave-rescue"),  QStringLiteral("quit")};
        static const QRegularExpression flood(QStringLiteral("^(flood|refuse-data) [0-9]{1,7}$"));
        if (known.contains(line) || flood.match(line).hasMatch())
            emit command(line);
        else if (!line.isEmpty())
            EventLog::Print(QStringLiteral("unknown %1").arg(line));
    }
}
