#pragma once

#include "DeviceNav.h"
#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "SimUnitProcess.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>

#include <memory>

class UnitBroker;

// Files, peek and download list that the simulated unit fetches through the
// relay, served on the loopback address like the maker's services would.
class JobOrigin : public QTcpServer
{
    Q_OBJECT

public:
    explicit JobOrigin(QObject* parent = nullptr);

    void Serve(const QByteArray& path, const QByteArray& body, int status = 200);
    // Two jobs, a.bin and b.bin, each with its ".md5" companion.
    void AddTwoJobs(const QString& muid);
    QString BaseUrl() const;
    // The request lines (method and target) in arrival order.
    const QList<QByteArray>& Requests() const { return iRequests; }

private:
    void onData(QTcpSocket* socket);

    QHash<QByteArray, QPair<int, QByteArray>> iAnswers;
    QHash<QTcpSocket*, QByteArray> iBuffers;
    QList<QByteArray> iRequests;
};

// One unit on a USB network link as the detection side reports it: the record
// (connected), its address, "AnyIPAddress" and "WebServerPort" in the status
// store, and preferences that name the unit's relay port.
struct UnitFixture
{
    static const QString kMuid;

    // Points the program's folders at folder and lets the unit's requests
    // reach services on 127.0.0.1, where the tests' origins play the maker's
    // ([LocalProxy] AllowedHosts).
    static bool AllowLoopbackServices(const QString& folder);

    // The record the detection hands to the manager.
    static std::unique_ptr<DeviceNav> Record(const QString& muid = kMuid);
    // Points the store at the simulated unit on the loopback address.
    static void Announce(const DeviceNav& device, const SimUnitProcess& unit);
    static IniFile Preferences(const SimUnitProcess& unit);
};
