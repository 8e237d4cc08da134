#pragma once

#include "FlashMessage.h"
#include "harborcore_export.h"

#include <QByteArray>
#include <QTcpSocket>

// One browser connection. It reads frames and emits them as messages; a
// policy request is answered with the cross-domain policy, and a connection
// that begins with an HTTP request line is served only as the alive probe.
class HARBORCORE_EXPORT FlashConnection : public QTcpSocket
{
    Q_OBJECT

public:
    FlashConnection(QObject* parent, quint16 serverPort);
    ~FlashConnection() override;

    // Writes one frame; false at the first write the socket did not take
    // whole, and false without writing on a connection that is an HTTP request.
    bool SendMessage(const FlashMessage& message);

    quint16 ServerPort() const;

signals:
    void messageReceived(FlashMessage message);
    // The connection is done with (answered or unusable); the owner closes
    // and releases it.
    void dropConnection();

public slots:
    void onReadyRead();

private:
    enum class Mode
    {
        Undecided,
        Http,
        Framed
    };

    qint64 ReadDataIntoBuffer(int limit);
    bool WriteUInt32(quint32 value);
    bool WriteAll(const QByteArray& bytes);
    // False when the connection was dropped or answered for good.
    bool ProcessBuffer();
    bool ServeHttp();
    void Parse();
    void Drop();

    quint16 iServerPort;
    QByteArray iBuffer;
    Mode iMode = Mode::Undecided;
    bool iDone = false;
};
