#pragma once

#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

// The unit's relay server. The PC's relay agent keeps one control connection
// to it and sends a heartbeat byte (0x02) now and then; whenever the unit
// wants to reach out, it sends 0x01 on the control connection and the PC
// opens a fresh data connection, which is handed to whoever asked for it.
class RelayServer : public QTcpServer
{
    Q_OBJECT

public:
    using Taker = std::function<void(QTcpSocket*)>;

    explicit RelayServer(QObject* parent = nullptr);

    bool IsConnected() const { return iControl != nullptr; }

    // Asks the PC for a data connection. The taker gets the connected socket
    // (and owns it), or a null pointer when the control connection goes
    // first. Returns a ticket for Cancel, or 0 without a control connection.
    int RequestDataConnection(QObject* context, Taker taker);
    void Cancel(int ticket);

    // Closes the control connection and every data connection; the server
    // keeps listening and takes the PC's next control connection.
    void Drop();
    // While refusing, every connection is closed at once.
    void SetRefusing(bool refusing);
    // Sends count bytes 0x01 at once and holds every data connection the PC
    // opens for them; once none has come for a second, prints
    // "relay flood opened N of COUNT", closes them and forgets the requests
    // the PC ignored. Requests made meanwhile wait behind the flood's.
    void Flood(int count);
    // Stops listening (the control connection stays) and sends count bytes
    // 0x01: every data connection the PC tries is refused by the system.
    // Prints "relay refusing data COUNT"; SetRefusing(false) listens again
    // on the same port.
    void RefuseDataConnections(int count);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Request
    {
        int ticket = 0;
        QPointer<QObject> context;
        Taker taker;
    };

    void TakeControl(QTcpSocket* socket);
    void onControlReadyRead();
    void onControlGone(QTcpSocket* socket);
    void FailRequests();
    void EndFlood();

    QTcpSocket* iControl = nullptr;
    QList<Request> iRequests;
    QList<QPointer<QTcpSocket>> iDataSockets;
    int iLastTicket = 0;
    bool iRefusing = false;
    // Where to listen again after RefuseDataConnections.
    QHostAddress iClosedAddress;
    quint16 iClosedPort = 0;
    // The flood under way: its size, the connections it got, its quiet timer.
    int iFloodSize = 0;
    int iFloodOpened = 0;
    QList<QPointer<QTcpSocket>> iFloodSockets;
    QTimer* iFloodQuiet = nullptr;
};
