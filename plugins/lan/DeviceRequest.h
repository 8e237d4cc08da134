#pragma once

#include "ServerRequest.h"

#include <QDate>

class DeviceNav;
struct QueuedRequest;

// One HTTP request to the unit's web service, at the address and port the
// status store holds for the device.
class DeviceRequest : public ServerRequest
{
    Q_OBJECT

public:
    static constexpr int kDefaultPort = 80;
    static constexpr int kGoodbyeTimeout = 1000;

    explicit DeviceRequest(QObject* parent);

    // Sends request to the device; a post carries its body as application/xml.
    void Send(const NetworkAccessManager& manager, const DeviceNav& device, const QueuedRequest& request);

    // The day of the reply's "Date" header; invalid when there is none.
    QDate GetDateFromReply() const;

    static QUrl DeviceUrl(const QString& address, int port, const QString& path);
    // The device property "WebServerPort" when set, else 80.
    static int DevicePort(const DeviceNav& device);
};
