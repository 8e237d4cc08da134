#include "ProxyThrottler.h"

#include "Logger.h"
#include "RegisteredTimer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// How many chunks one call of the pump may move before it lets the event loop
// run again, so that one fast transfer can't starve the others.
constexpr int kChunksPerPump = 64;
} // namespace

ProxyThrottler::ProxyThrottler(QTcpSocket* local, QObject* parent) : QObject(parent), iLocal(local)
{
    if (iLocal) {
        connect(iLocal, &QIODevice::bytesWritten, this, &ProxyThrottler::onLocalBytesWritten);
        connect(iLocal, &QObject::destroyed, this, &ProxyThrottler::onLocalGone);
    }
}

ProxyThrottler::~ProxyThrottler() = default;

void ProxyThrottler::SetRemote(QIODevice* remote)
{
    iRemote = remote;
}

void ProxyThrottler::CancelTimers()
{
    RegisteredTimer::Cleanup(this, false);
    iDeferTimer = nullptr;
}

void ProxyThrottler::StartDeferTimer()
{
    const int interval = iYielded ? 0 : kPollIntervalMs;
    if (iDeferTimer)
        iDeferTimer->start(interval);
    else
        iDeferTimer = RegisteredTimer::singleShot(interval, this, &ProxyThrottler::onReadDeferred);
}

void ProxyThrottler::Detach()
{
    CancelTimers();
    iDeferred = false;
    iDropped = true;
    if (iLocal)
        disconnect(iLocal, nullptr, this, nullptr);
    iLocal = nullptr;
}

void ProxyThrottler::onLocalGone()
{
    iLocal = nullptr;
}

qint64 ProxyThrottler::InspectResponse(const QByteArray& chunk)
{
    Q_UNUSED(chunk);
    return 0;
}

void ProxyThrottler::CloseSockets()
{
    const char* tag = "ProxyThrottler::CloseSockets";
    if (iLocal) {
        Logger::LogTrace(tag, QStringLiteral("closing local socket"));
        iLocal->close();
    }
    if (iRemote) {
        disconnect(iRemote, nullptr, this, nullptr);
        Logger::LogTrace(tag, QStringLiteral("closing remote socket"));
        iRemote->close();
    }
}

QString ProxyThrottler::Counters(qint64 toWrite, qint64 written) const
{
    return QStringLiteral("Incomplete write! To write: %1, Written: %2, Read from remote: %3, Written to "
                          "remote: %4, Read from local: %5, Written to local: %6")
        .arg(toWrite)
        .arg(written)
        .arg(iReadFromRemote)
        .arg(iWrittenToRemote)
        .arg(iReadFromLocal)
        .arg(iWrittenToLocal);
}

qint64 ProxyThrottler::WriteToLocal(const QByteArray& data, const char* tag)
{
    if (!iLocal || data.isEmpty())
        return 0;
    const qint64 written = iLocal->write(data);
    if (written > 0)
        iWrittenToLocal += written;
    if (written != data.size())
        Logger::LogWarning(tag, Counters(data.size(), written));
    return written;
}

void ProxyThrottler::readyRead()
{
    Pump(true);
}

void ProxyThrottler::onLocalBytesWritten()
{
    // The client drained: continue at once instead of waiting for the timer.
    if (iDropped || !iRemote || iPumping)
        return;
    if (iDeferred || iRemote->bytesAvailable() > 0)
        Pump(true);
}

bool ProxyThrottler::Pump(bool allowTimer)
{
    const char* tag = "ProxyThrottler::Pump";
    if (iDropped)
        return false;
    if (!iLocal) {
        Logger::LogWarning(tag, QStringLiteral("local device missing or gone"));
        return false;
    }
    if (!iRemote) {
        Logger::LogWarning(tag, QStringLiteral("missing remote device"));
        return false;
    }
    if (iPumping || iDropped)
        return false;
    iPumping = true;

    iYielded = false;
    for (int chunks = 0;; ++chunks) {
        if (chunks == kChunksPerPump) {
            iYielded = true;
            break;
        }
        if (iLocal->isOpen() && iLocal->bytesToWrite() > kMaxLocalBacklog) {
            Logger::LogTrace(tag, QStringLiteral("bytes to write:%1").arg(iLocal->bytesToWrite()));
            break;
        }
        const qint64 available = iRemote->bytesAvailable();
        Logger::LogTrace(tag, QStringLiteral("bytes available:%1").arg(available));
        if (available <= 0 || (iLengthKnown && iReceivedLength >= iExpectedLength))
            break;
        qint64 wanted = qMin(available, kChunkSize);
        if (iLengthKnown)
            wanted = qMin(wanted, iExpectedLength - iReceivedLength);
        QByteArray chunk = iRemote->read(wanted);
        Logger::LogTrace(tag, QStringLiteral("bytes read:%1").arg(chunk.size()));
        if (chunk.isEmpty())
            break;
        iReadFromRemote += chunk.size();
        qint64 body = chunk.size();
        if (!iLengthKnown) {
            body -= InspectResponse(chunk);
            iLengthKnown = iExpectedLength > 0;
            const qint64 beyond = iReceivedLength + body - iExpectedLength;
            if (iLengthKnown && beyond > 0) {
                // More than the answer's length: the client would take it for
                // the start of the next answer.
                Logger::LogWarning(tag, QStringLiteral("%1 bytes beyond the length dropped").arg(beyond));
                chunk.chop(beyond);
                body -= beyond;
            }
        }
        WriteToLocal(chunk, tag);
        iReceivedLength += body;
        if (iLengthKnown && iReceivedLength >= iExpectedLength && !iRequestDone) {
            Logger::LogTrace(tag, QStringLiteral("done"));
            iRequestDone = true;
        }
        if (iLocal)
            iLocal->flush();
        if (!iLocal || !iLocal->isOpen())
            break;
    }
    iPumping = false;
    if (!iLocal)
        return false;

    // Bytes beyond a known length are no part of the answer.
    const qint64 available =
        iLengthKnown && iReceivedLength >= iExpectedLength ? 0 : iRemote->bytesAvailable();
    const qint64 toWrite = iLocal->isOpen() ? iLocal->bytesToWrite() : 0;
    bool defer = false;
    if (!iRequestDone) {
        if (available > 0) {
            defer = true;
        } else if (toWrite > 0) {
            Logger::LogTrace(tag, QStringLiteral("Bytes to write"));
            defer = true;
        } else {
            Logger::LogTrace(tag, QStringLiteral("Nothing to read and write."));
        }
    } else if (available <= 0 && toWrite <= 0) {
        Logger::LogTrace(tag, QStringLiteral("Nothing to read and write; close."));
        Close();
        return false;
    } else {
        Logger::LogTrace(tag, QStringLiteral("Something to read or write."));
        defer = true;
    }

    if (!defer) {
        Logger::LogTrace(tag, QStringLiteral("Not deferred"));
        return false;
    }
    // While the client has bytes waiting, its drain (bytesWritten) calls the
    // pump again: a timer would only spin for connections that don't read.
    iNeedsPoll = iYielded || toWrite <= 0;
    const bool timerRunning = iDeferTimer && iDeferTimer->isActive();
    if (iDeferred) {
        Logger::LogTrace(tag, QStringLiteral("Already waiting for deferred read"));
        if (allowTimer && iNeedsPoll && (iYielded || !timerRunning))
            StartDeferTimer();
    } else {
        iDeferred = true;
        if (allowTimer && iNeedsPoll) {
            Logger::LogTrace(tag, QStringLiteral("Start waiting for buffer depletion"));
            StartDeferTimer();
        } else {
            Logger::LogTrace(tag, QStringLiteral("Not starting timer on defer"));
        }
    }
    return true;
}

void ProxyThrottler::onReadDeferred()
{
    const char* tag = "ProxyThrottler::onReadDeferred";
    iDeferred = false;
    if (Pump(false)) {
        iDeferred = true;
        if (iNeedsPoll) {
            Logger::LogTrace(tag, QStringLiteral("restart timer"));
            StartDeferTimer();
        }
    } else {
        Logger::LogTrace(tag, QStringLiteral("done"));
    }
}

void ProxyThrottler::RequestDone()
{
    const char* tag = "ProxyThrottler::RequestDone";
    if (iDoneReported)
        return;
    iDoneReported = true;
    iRequestDone = true;
    CancelTimers();
    iDeferred = false;
    const bool localWaiting = iLocal && iLocal->isOpen() && iLocal->bytesToWrite() > 0;
    // Bytes the remote sent before it closed are still to be passed on.
    const bool remoteWaiting = iLocal && iRemote && iRemote->bytesAvailable() > 0 &&
                               !(iLengthKnown && iReceivedLength >= iExpectedLength);
    if (localWaiting || remoteWaiting) {
        Logger::LogTrace(tag, QStringLiteral("wait on local connection to deplete buffer"));
        Pump(true);
    } else {
        Logger::LogTrace(tag, QStringLiteral("all done"));
        Close();
    }
}

void ProxyThrottler::Close()
{
    Logger::LogTrace("ProxyThrottler::Close", QStringLiteral("Closing request"));
    CancelTimers();
    iDeferred = false;
    if (iDropped)
        return;
    iDropped = true;
    if (iCloseLocalWhenDone && iLocal && iLocal->state() != QAbstractSocket::UnconnectedState)
        iLocal->disconnectFromHost();
    emit connectionDropped();
}
