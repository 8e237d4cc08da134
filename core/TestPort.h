#pragma once

#include "harborcore_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

// Finds out whether a local TCP port is free by trying to connect to it.
// A test never fails: every socket error counts as "free".
class HARBORCORE_EXPORT TestPort : public QObject
{
    Q_OBJECT

public:
    TestPort(quint16 port, QObject* parent = nullptr);
    // host: empty means the local host.
    TestPort(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TestPort() override;

    quint16 Port() const;
    const QString& Host() const;
    void StartTest();

signals:
    void done(bool isFree);

private slots:
    void onConnected();
    void onError();

private:
    QString iHost;
    quint16 iPort;
    QPointer<QTcpSocket> iSocket;
};
