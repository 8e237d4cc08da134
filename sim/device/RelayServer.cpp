#include "RelayServer.h"

#include "EventLog.h"

#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace {

constexpr char kOpenConnection = 0x01;
constexpr char kHeartbeat = 0x02;

} // namespace

RelayServer::RelayServer(QObject* parent) : QTcpServer(parent) {}

void RelayServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (iRefusing) {
        EventLog::Print(QStringLiteral("relay refused"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!iControl || iRequests.isEmpty()) {
        // Without an outstanding 0x01 the PC is (re)connecting its control
        // connection; a new one replaces any old one.
        TakeControl(socket);
        return;
    }
    const Request request = iRequests.takeFirst();
    if (!request.context) {
        // Asked for by something that has gone since.
        socket->abort();
        socket->deleteLater();
        return;
    }
    iDataSockets.removeAll(nullptr);
    iDataSockets.append(socket);
    socket->setParent(nullptr);
    request.taker(socket);
}

void RelayServer::TakeControl(QTcpSocket* socket)
{
    if (iControl) {
        QTcpSocket* old = iControl;
        iControl = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
        FailRequests();
    }
    iControl = socket;
    connect(socket, &QTcpSocket::readyRead, this, &RelayServer::onControlReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onControlGone(socket); });
    EventLog::Print(QStringLiteral("relay connected"));
}

void RelayServer::onControlReadyRead()
{
    if (!iControl)
        return;
    const QByteArray bytes = iControl->readAll();
    for (const char byte : bytes) {
        if (byte == kHeartbeat)
            EventLog::Print(QStringLiteral("relay heartbeat"));
    }
}

void RelayServer::onControlGone(QTcpSocket* socket)
{
    if (socket != iControl)
        return;
    iControl = nullptr;
    socket->deleteLater();
    EventLog::Print(QStringLiteral("relay closed"));
    FailRequests();
}

int RelayServer::RequestDataConnection(QObject* context, Taker taker)
{
    if (!iControl)
        return 0;
    const int ticket = ++iLastTicket;
    iRequests.append({ticket, context, std::move(taker)});
    iControl->write(&kOpenConnection, 1);
    EventLog::Print(QStringLiteral("relay open"));
    return ticket;
}

void RelayServer::Cancel(int ticket)
{
    for (qsizetype i = 0; i < iRequests.size(); ++i) {
        if (iRequests[i].ticket == ticket) {
            // The PC will still open a connection for the 0x01 already sent;
            // keep the place so that it is closed rather than taken as control.
            iRequests[i].context = this;
            iRequests[i].taker = [](QTcpSocket* socket) {
                if (socket) {
                    socket->abort();
                    socket->deleteLater();
                }
            };
            return;
        }
    }
}

void RelayServer::FailRequests()
{
    const QList<Request> requests = std::exchange(iRequests, {});
    for (const Request& request : requests) {
        if (request.context)
            request.taker(nullptr);
    }
}

void RelayServer::Drop()
{
    for (const QPointer<QTcpSocket>& socket : std::exchange(iDataSockets, {})) {
        if (socket)
            socket->abort();
    }
    if (iControl) {
        QTcpSocket* control = iControl;
        iControl = nullptr;
        control->disconnect(this);
        control->abort();
        control->deleteLater();
        EventLog::Print(QStringLiteral("relay dropped"));
        FailRequests();
    }
}

void RelayServer::Flood(int count)
{
    if (!iControl || count <= 0 || iFloodSize > 0)
        return;
    iFloodSize = count;
    iFloodOpened = 0;
    if (!iFloodQuiet) {
        iFloodQuiet = new QTimer(this);
        iFloodQuiet->setSingleShot(true);
        iFloodQuiet->setInterval(1000);
        connect(iFloodQuiet, &QTimer::timeout, this, &RelayServer::EndFlood);
    }
    for (int i = 0; i < count; ++i) {
        // Placeholders first in the queue: whatever the PC opens is theirs.
        iRequests.append({-1, this, [this](QTcpSocket* socket) {
                              if (!socket)
                                  return;
                              ++iFloodOpened;
                              iFloodSockets.append(socket);
                              iFloodQuiet->start();
                          }});
    }
    iControl->write(QByteArray(count, kOpenConnection));
    EventLog::Print(QStringLiteral("relay flood %1").arg(count));
    iFloodQuiet->start();
}

void RelayServer::EndFlood()
{
    EventLog::Print(QStringLiteral("relay flood opened %1 of %2").arg(iFloodOpened).arg(iFloodSize));
    for (const QPointer<QTcpSocket>& socket : std::exchange(iFloodSockets, {})) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    iRequests.erase(std::remove_if(iRequests.begin(), iRequests.end(),
                                   [](const Request& request) { return request.ticket == -1; }),
                    iRequests.end());
    iFloodSize = 0;
    // What was asked for meanwhile was ignored by a PC that caps its data
    // connections: asked again once the flood's connections are gone there.
    QTimer::singleShot(1000, this, [this] {
        if (!iControl || iRequests.isEmpty())
            return;
        iControl->write(QByteArray(iRequests.size(), kOpenConnection));
        EventLog::Print(QStringLiteral("relay asked again %1").arg(iRequests.size()));
    });
}

void RelayServer::RefuseDataConnections(int count)
{
    if (!iControl || count <= 0)
        return;
    if (isListening()) {
        iClosedAddress = serverAddress();
        iClosedPort = serverPort();
        close();
    }
    iControl->write(QByteArray(count, kOpenConnection));
    EventLog::Print(QStringLiteral("relay refusing data %1").arg(count));
}

void RelayServer::SetRefusing(bool refusing)
{
    if (!refusing && !isListening() && iClosedPort != 0) {
        if (!listen(iClosedAddress, iClosedPort))
            EventLog::Print(QStringLiteral("relay listen failed %1").arg(errorString()));
        iClosedPort = 0;
    }
    iRefusing = refusing;
    EventLog::Print(refusing ? QStringLiteral("relay refusing") : QStringLiteral("relay accepting"));
    if (refusing)
        Drop();
}
