#pragma once

#include "harbornet_export.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QIODevice;
class QTcpSocket;

// Copies a response from a remote device to the client socket without letting
// the client's send buffer grow: a chunk is read only while the client has
// little waiting, and reading resumes as soon as the client drains (with a
// short timer as the fall-back). Counts the body so that the end of the
// response is known when the server names its length.
class HARBORNET_EXPORT ProxyThrottler : public QObject
{
    Q_OBJECT

public:
    ProxyThrottler(QTcpSocket* local, QObject* parent = nullptr);
    ~ProxyThrottler() override;

    qint64 ExpectedLength() const { return iExpectedLength; }
    qint64 ReceivedLength() const { return iReceivedLength; }
    bool IsRequestDone() const { return iRequestDone; }
    // Bytes of the answer already passed to the client.
    qint64 WrittenToLocal() const { return iWrittenToLocal; }
    // The whole answer has been passed on (or the throttler was let go).
    bool IsAnswered() const { return iDropped; }
    // Lets go of the client socket for good: nothing more is written to it.
    void Detach();

    static constexpr qint64 kChunkSize = 102400;
    static constexpr qint64 kMaxLocalBacklog = 204800;
    static constexpr int kPollIntervalMs = 10;

signals:
    void connectionDropped();

public slots:
    void readyRead();
    void onReadDeferred();

protected:
    // The number of header bytes in a received chunk (the rest is body).
    virtual qint64 InspectResponse(const QByteArray& chunk);
    virtual void CloseSockets();

    // Pumps what can be pumped now; true when the pump should be called again
    // (the timer is started only when allowTimer is set).
    bool Pump(bool allowTimer);
    // The remote side finished: drain what is left, then report the drop.
    void RequestDone();
    void SetRemote(QIODevice* remote);
    // Writes to the client, counting what was written.
    qint64 WriteToLocal(const QByteArray& data, const char* tag);

    qint64 iWrittenToLocal = 0;
    qint64 iReadFromLocal = 0;
    qint64 iWrittenToRemote = 0;
    qint64 iReadFromRemote = 0;
    QIODevice* iRemote = nullptr;
    QTcpSocket* iLocal = nullptr;
    qint64 iExpectedLength = 0;
    qint64 iReceivedLength = 0;
    bool iRequestDone = false;
    bool iDeferred = false;
    // The response has no length of its own: its end is the end of the client
    // connection, closed once everything has been passed on.
    bool iCloseLocalWhenDone = false;

private slots:
    void onLocalBytesWritten();
    void onLocalGone();

private:
    void Close();
    void StartDeferTimer();
    void CancelTimers();
    QString Counters(qint64 toWrite, qint64 written) const;

    bool iLengthKnown = false;
    bool iDoneReported = false;
    bool iDropped = false;
    bool iPumping = false;
    // The last pump stopped at its chunk limit with more to move: continue at
    // the next turn of the event loop rather than after the poll interval.
    bool iYielded = false;
    // The pump waits for something no signal reports, so the timer must poll.
    bool iNeedsPoll = false;
    QPointer<QTimer> iDeferTimer;
};
