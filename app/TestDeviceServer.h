#pragma once

#include "UnitBroker.h"

#include <QHash>
#include <QTcpServer>

class QTcpSocket;

// A local endpoint through which a test tool announces a simulated device,
// takes it away again or triggers it. A client sends one element, e.g.
//   <device pnd_muid="ABC123" pnd_webserver_ipaddress="127.0.0.1" action="connect"/>
// and gets "<ok />" back once a device record was made for it. A storage
// unit's record takes its volume's folder from pnd_path. It listens on the
// loopback address only, and serves only a peer of the user who runs the
// program.
class TestDeviceServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int kReadPiece = 1024;
    // A client that never closes its element is cut off here.
    static constexpr int kMaximumRequest = 64 * 1024;

    explicit TestDeviceServer(QObject* parent = nullptr);
    ~TestDeviceServer() override;

    bool Listen(quint16 port);

    // The product id of a request that names none: the in-dash kind's.
    static quint32 DefaultProductId();
    // The value of pnd_product_id: decimal or 0x-hex; nothing gives the
    // default. False for anything else.
    static bool ParseProductId(const QString& text, quint32& productId);

signals:
    void deviceAdded(const DeviceNav& device);
    void deviceRemoved(const DeviceNav& device);
    void trigger();
    void jobStatusStart();
    void jobStatusStop();

public slots:
    void onReadyRead();

private slots:
    void onNewConnection();

private:
    void Read(QTcpSocket* socket);
    // True when a device record was made.
    bool Handle(const QByteArray& request);

    QHash<QTcpSocket*, QByteArray> iBuffers;
};
