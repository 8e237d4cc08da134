#include "RelayFetch.h"

#include "EventLog.h"
#include "HttpMessage.h"
#include "RelayServer.h"

#include <QTcpSocket>

#include <utility>

RelayFetch::RelayFetch(RelayServer* relay, const QUrl& url, Body body, QObject* parent)
    : QObject(parent), iRelay(relay), iUrl(url), iBody(body)
{
    iIdle.setSingleShot(true);
    iIdle.setInterval(kIdleTimeoutMs);
    connect(&iIdle, &QTimer::timeout, this, [this] { Finish(QStringLiteral("timeout")); });
    iRetry.setSingleShot(true);
    iRetry.setInterval(kRetryMs);
    connect(&iRetry, &QTimer::timeout, this, &RelayFetch::Attempt);
}

RelayFetch::~RelayFetch()
{
    ReleaseSocket();
}

void RelayFetch::Start()
{
    EventLog::Print(QStringLiteral("fetching %1").arg(iUrl.toString()));
    if (iBreakAfter > 0 && iBody == Body::Digest)
        iPhase = Phase::Head;
    Attempt();
}

QByteArray RelayFetch::Md5Hex() const
{
    return iHash.result().toHex();
}

void RelayFetch::Attempt()
{
    ++iAttempts;
    iBuffer.clear();
    iHeaderDone = false;
    iExpected = -1;
    iStatus = 0;
    if (iPhase != Phase::Resume) {
        iReceived = 0;
        iContent.clear();
        iHash.reset();
    }
    iTicket =
        iRelay ? iRelay->RequestDataConnection(this, [this](QTcpSocket* socket) { onSocket(socket); }) : 0;
    if (iTicket == 0) {
        Retry(QStringLiteral("norelay"));
        return;
    }
    iIdle.start();
}

void RelayFetch::onSocket(QTcpSocket* socket)
{
    iTicket = 0;
    if (!socket) {
        Retry(QStringLiteral("norelay"));
        return;
    }
    iSocket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &RelayFetch::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &RelayFetch::onClosed);
    const QByteArray authority = iUrl.host().toLatin1() + ':' + QByteArray::number(iUrl.port(80));
    QByteArray request = (iPhase == Phase::Head ? "HEAD " : "GET ") + iUrl.toEncoded() + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    if (iPhase == Phase::Resume)
        request += "Range: bytes=" + QByteArray::number(iResumeFrom) + "-\r\n";
    request += "User-Agent: kestrova-sim-device/1.0\r\n\r\n";
    socket->write(request);
    iIdle.start();
    if (socket->bytesAvailable() > 0)
        onReadyRead();
}

void RelayFetch::onReadyRead()
{
    if (!iSocket || iDone)
        return;
    iIdle.start();
    QByteArray chunk = iSocket->readAll();
    if (!iHeaderDone) {
        iBuffer += chunk;
        const qsizetype end = HttpMessage::HeaderEnd(iBuffer);
        if (end < 0)
            return;
        HttpMessage response;
        if (!HttpMessage::ParseResponse(iBuffer.left(end), response)) {
            Finish(QStringLiteral("bad-answer"));
            return;
        }
        iHeaderDone = true;
        iStatus = response.status;
        iExpected = response.ContentLength();
        // The proxy's own answers (and these statuses) carry no body.
        const bool noBody = (iStatus >= 100 && iStatus < 200) || iStatus == 204 || iStatus == 304 ||
                            ((iStatus == 502 || iStatus == 503) && iExpected < 0);
        if (noBody)
            iExpected = 0;
        chunk = iBuffer.mid(end);
        iBuffer.clear();
        if (iStatus != 503) {
            if (iPhase == Phase::Head) {
                CheckHead(response); // finishes or asks again
                return;
            }
            if (iPhase == Phase::Resume && !CheckResume(response))
                return;
        }
    }
    // A range's body follows the bytes that came before it.
    const qint64 before = iPhase == Phase::Resume && iStatus == 206 ? iResumeFrom : 0;
    const qint64 wanted =
        iExpected < 0 ? chunk.size() : qMin<qint64>(chunk.size(), iExpected - (iReceived - before));
    const QByteArray body = chunk.left(wanted);
    iReceived += body.size();
    iHash.addData(body);
    if (iBody == Body::Keep)
        iContent += body;
    if (iPhase == Phase::Get && iBreakAfter > 0 && iResumeFrom == 0 && iStatus == 200 &&
        iReceived >= iBreakAfter && iReceived < iExpected) {
        // The link drops in the middle of the file: the rest comes by range.
        EventLog::Print(QStringLiteral("broke %1 %2").arg(iUrl.toString()).arg(iReceived));
        iPhase = Phase::Resume;
        iResumeFrom = iReceived;
        ReleaseSocket();
        iIdle.stop();
        Attempt();
        return;
    }
    if (iExpected >= 0 && iReceived - before >= iExpected) {
        if (iStatus == 206 && iPhase == Phase::Resume) {
            if (iFullLength >= 0 && iReceived != iFullLength) {
                Finish(QStringLiteral("length-mismatch"));
                return;
            }
            iStatus = 200; // the whole file, in two parts
        }
        if (iStatus == 503 && iAttempts < kMaxAttempts)
            Retry(QStringLiteral("503"));
        else
            Finish(QString());
    }
}

void RelayFetch::onClosed()
{
    if (iDone)
        return;
    if (iSocket && iSocket->bytesAvailable() > 0)
        onReadyRead();
    if (iDone || iRetry.isActive())
        return;
    if (!iHeaderDone) {
        Retry(QStringLiteral("closed"));
        return;
    }
    Finish(iExpected < 0 ? QString() : QStringLiteral("closed-early"));
}

bool RelayFetch::CheckHead(const HttpMessage& response)
{
    // HEAD tells the length GET would have, before the unit asks for it.
    if (iStatus != 200 || response.ContentLength() <= 0) {
        Finish(QStringLiteral("bad-head"));
        return false;
    }
    iFullLength = response.ContentLength();
    EventLog::Print(QStringLiteral("head %1 %2").arg(iUrl.toString()).arg(iFullLength));
    iPhase = Phase::Get;
    ReleaseSocket();
    iIdle.stop();
    Attempt();
    return false;
}

bool RelayFetch::CheckResume(const HttpMessage& response)
{
    if (iStatus == 200) {
        // The whole file again: it replaces what came before.
        EventLog::Print(QStringLiteral("resumed %1 %2 200").arg(iUrl.toString()).arg(iResumeFrom));
        iPhase = Phase::Get;
        iReceived = 0;
        iContent.clear();
        iHash.reset();
        return true;
    }
    const QByteArray wanted = "bytes " + QByteArray::number(iResumeFrom) + '-' +
                              QByteArray::number(iFullLength - 1) + '/' + QByteArray::number(iFullLength);
    if (iStatus != 206 || response.Header("Content-Range") != wanted ||
        response.ContentLength() != iFullLength - iResumeFrom) {
        EventLog::Print(QStringLiteral("bad resume %1 %2 %3")
                            .arg(iUrl.toString())
                            .arg(iStatus)
                            .arg(QString::fromLatin1(response.Header("Content-Range"))));
        Finish(QStringLiteral("bad-resume"));
        return false;
    }
    EventLog::Print(QStringLiteral("resumed %1 %2 206").arg(iUrl.toString()).arg(iResumeFrom));
    return true;
}

void RelayFetch::Retry(const QString& why)
{
    ReleaseSocket();
    iIdle.stop();
    if (iAttempts >= kMaxAttempts) {
        Finish(why);
        return;
    }
    EventLog::Print(QStringLiteral("retry %1 %2").arg(iUrl.toString(), why));
    iRetry.start();
}

void RelayFetch::Finish(const QString& error)
{
    if (iDone)
        return;
    iDone = true;
    iError = error;
    iIdle.stop();
    iRetry.stop();
    ReleaseSocket();
    if (error.isEmpty())
        EventLog::Print(QStringLiteral("fetched %1 %2 %3").arg(iUrl.toString()).arg(iReceived).arg(iStatus));
    else
        EventLog::Print(QStringLiteral("failed %1 %2").arg(iUrl.toString(), error));
    emit finished();
}

void RelayFetch::ReleaseSocket()
{
    if (iTicket && iRelay)
        iRelay->Cancel(iTicket);
    iTicket = 0;
    if (iSocket) {
        QTcpSocket* socket = std::exchange(iSocket, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}
