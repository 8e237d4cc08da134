#pragma once

#include "DeviceDocuments.h"
#include "DeviceOptions.h"
#include "DeviceWebService.h"
#include "RelayServer.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class InstallSession;

// The simulated unit: its relay server, its web service and the install
// session that the last trigger started.
class SimulatedUnit : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedUnit(const DeviceOptions& options, QObject* parent = nullptr);

    // Listens on both ports and prints them; false with a message when one
    // can't be bound.
    bool Listen(QString& error);

    void SetSilent(bool silent);
    bool IsSilent() const { return iWeb.IsSilent(); }
    // Asks the PC for count data connections at once, as a hostile unit does.
    void FloodRelay(int count);
    void LeaveRescue();
    void RefuseDataConnections(int count);
    void DropRelay();
    void SetRelayRefusing(bool refusing);

private:
    HttpReply Answer(const HttpMessage& request, const QByteArray& body);
    HttpReply Settings();
    HttpReply Hello();
    HttpReply Trigger(const QByteArray& body);
    HttpReply Progress(bool api2, bool update);
    HttpReply Association(const QByteArray& body);
    HttpReply LoginToken(const QByteArray& body);
    SessionReport Report() const;

    DeviceOptions iOptions;
    DeviceDocuments iDocuments;
    RelayServer iRelay;
    DeviceWebService iWeb;
    QPointer<InstallSession> iSession;
    QPointer<InstallSession> iPrevious;
    QSet<QString> iInstalled; // URLs of the jobs installed so far
    quint64 iLastSessionId = 0;
    quint64 iReportVersion = 0;
    quint64 iReportedVersion = 0;
};
