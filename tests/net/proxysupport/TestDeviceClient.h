#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// Speaks to the proxy as a device does: raw requests in absolute form with Host
// headers, and the answers collected byte for byte. As a slow reader it takes
// only a few bytes at a time, so that the proxy has to hold back.
class TestDeviceClient : public QObject
{
    Q_OBJECT

public:
    explicit TestDeviceClient(QObject* parent = nullptr);

    void ConnectTo(quint16 port);
    // Uses a socket that is already connected (a relay data connection).
    void Adopt(QTcpSocket* socket);
    bool IsConnected() const;
    void Send(const QByteArray& bytes);
    // A GET (or other method) for url in absolute form with its Host header.
    static QByteArray Request(const QByteArray& method, const QByteArray& url,
                              const QList<QByteArray>& headers = {}, const QByteArray& body = {});

    // Reads at most bytesPerTick every intervalMs from now on.
    void ReadSlowly(qint64 bytesPerTick, int intervalMs);
    // Back to reading everything as it comes.
    void ReadAtFullSpeed();

    const QByteArray& Received() const { return iReceived; }
    void Clear() { iReceived.clear(); }
    bool Closed() const { return iClosed; }

    // The first complete answer in what was received (by Content-Length, or
    // up to the close when there is none); empty while incomplete.
    bool HasAnswer(bool head = false) const;
    QByteArray StatusLine() const;
    QByteArray Header(const QByteArray& name) const; // first value, name case ignored
    QByteArray Body() const;
    // Drops the first complete answer.
    void TakeAnswer(bool head = false);

    QTcpSocket* Socket() { return iSocket; }

private:
    void onReadyRead();
    qint64 AnswerSize(bool head) const;

    QTcpSocket* iSocket = nullptr;
    QByteArray iReceived;
    QTimer iSlowTimer;
    qint64 iBytesPerTick = 0;
    bool iClosed = false;
};
