#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// The device's side of the reverse relay: the first connection is the control
// connection (whatever the PC sends on it is kept), every later one is a data
// connection that the test then drives as the device.
class TestRelayServer : public QObject
{
    Q_OBJECT

public:
    explicit TestRelayServer(QObject* parent = nullptr);

    bool Listen();
    // Stops listening (connections made stay), so that connection attempts
    // are refused; ListenAgain takes the same port again.
    void StopListening();
    bool ListenAgain();
    quint16 Port() const { return iPort; }

    bool HasControl() const { return !iControl.isNull(); }
    const QByteArray& ControlReceived() const { return iControlReceived; }
    // Sends raw bytes on the control connection (0x01 asks for a data connection).
    void SendControl(const QByteArray& bytes);
    void CloseControl();

    // Data connections in arrival order; taken ones are owned by the taker.
    const QList<QTcpSocket*>& DataConnections() const { return iData; }
    QTcpSocket* TakeData(int index);

private:
    void onConnection();

    QTcpServer iServer;
    quint16 iPort = 0;
    QPointer<QTcpSocket> iControl;
    QByteArray iControlReceived;
    QList<QTcpSocket*> iData;
};
