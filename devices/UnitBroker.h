#pragma once

#include "DeviceNav.h"
#include "unitbroker_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

class DownloadFileCache;
class IniFile;
class NetworkAccessManager;

// What the user chose when an installation on the device ran into trouble;
// the support manager passes it to the device's manager.
enum DeviceException
{
    DeviceExceptionRestoreImage = 0,
    DeviceExceptionRestartInstallation = 1,
    DeviceExceptionCancel = 2
};

// The device manager: drives one attached device for the support manager and
// reports through its signals what the device did. Each device family brings
// its own manager in a plug-in.
class UNITBROKER_EXPORT UnitBroker : public QObject
{
    Q_OBJECT

public:
    explicit UnitBroker(QObject* parent);
    ~UnitBroker() override;

    // Ask the device to contact the servers now. jobsWait: the job service
    // holds jobs for the device; without them a manager that installs the
    // unit itself only reads it (nothing is copied or written).
    virtual void SendTrigger(bool jobsWait) = 0;
    virtual void RequestStatus() = 0;
    virtual void RequestProgress() = 0;
    // Communication with the device is running.
    virtual bool IsStarted() const = 0;
    virtual DeviceNav* Device() = 0;
    // Replaces the managed record by a clone of device.
    virtual void SetDevice(const DeviceNav& device) = 0;
    virtual void SetName(const QString& name) = 0;
    virtual void SetState(DeviceState state) = 0;
    virtual bool HasDeviceAddress() const = 0;
    // The device can be talked to.
    virtual bool IsDeviceReady() const = 0;
    // cache may be null when caching is off.
    virtual bool StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                             const IniFile& preferences) = 0;
    virtual bool StopDevice(bool deviceAttached) = 0;
    virtual unsigned LastStatusErrorCode() const = 0;
    virtual bool HasExceptionPending() const;
    // The device is connected and uploading or installing.
    virtual bool IsBusy() const;
    virtual void IdentifyDevice(const QString& muid, const IniFile& preferences);
    virtual void HandleDeviceException(DeviceException exception);
    virtual bool StartPcmi();
    virtual void StopPcmi();
    virtual QString GetPcmiUrl() const;
    virtual bool RefreshDeviceStatusBeforeTrigger() const;
    virtual bool IsManagerBusy() const;

    // How the manager's own eject of the unit's volume went, the one it does
    // after a complete install when the settings ask for it.
    struct Removal
    {
        bool safeToUnplug = false;
        QString message; // for the user and the log
    };
    // Of the last install; none when the manager did not eject after it.
    virtual std::optional<Removal> RemovalAfterInstall() const;

    // The managed device's MUID in upper case.
    QString MUID() const;
    bool IsConnected() const;
    DeviceState State() const;

    static bool HasValidMUID(const DeviceNav& device);
    // One or more ASCII letters or digits, nothing else.
    static bool IsValidMUID(const QString& muid);

public slots:
    virtual void onAssociate(QString aUsername);
    virtual void onAuthenticationSubstitutionTokenRequest(QByteArray aRequest);
    virtual void onDeviceStatusPing();

signals:
    void trigger();
    void status(QByteArray aResponse);
    void progress(QByteArray aResponse);
    void proxyStatus(QByteArray aResponse);
    void hello();
    void goodbye();
    void unresponsive();
    void association(bool aSuccess);
    void authenticationSubstitutionTokenResponse(int aStatusCode, QByteArray aResponse);
    void identified(bool isDetected);
    void resendTrigger();
    void processedPrepareXML(bool aProcessed);
    void deviceStateChanged(DeviceNav aDevice);
    void pleaseReconnectDevice();
    // aCard: the MUID of the card the backup was made of.
    void requestRestoreImage(QString aDate, QString aCard = QString());
    void requestRestartDeviceDetection();
    void requestRestartInstallation();

protected:
    // The highest "statuscode" of the reply's job elements, at least 10000.
    static unsigned StatusErrorCode(const QByteArray& reply);

private:
    const DeviceNav& ManagedDevice() const;
};

Q_DECLARE_METATYPE(DeviceNav)
