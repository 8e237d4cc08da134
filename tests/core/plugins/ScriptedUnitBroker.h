#pragma once

#include "UnitBroker.h"

#include <QByteArray>

#include <memory>

// A device manager whose device is played by the test. It behaves like a unit
// on a USB network link that answers at once: starting it makes the device say
// hello; a trigger is acknowledged; every status ping is answered with the
// document the test last set. The test drives it through its invokable
// operations (it lives in a plug-in, so the test has no class to call).
class ScriptedUnitBroker : public UnitBroker
{
    Q_OBJECT
    Q_PROPERTY(int triggers READ Triggers)
    Q_PROPERTY(int starts READ Starts)
    Q_PROPERTY(bool started READ IsStarted)

public:
    ScriptedUnitBroker(const DeviceNav& device, QObject* parent);
    ~ScriptedUnitBroker() override;

    void SendTrigger(bool jobsWait) override;
    void RequestStatus() override {}
    void RequestProgress() override {}
    bool IsStarted() const override { return iStarted; }
    DeviceNav* Device() override { return iDevice.get(); }
    void SetDevice(const DeviceNav& device) override;
    void SetName(const QString& name) override { iDevice->SetName(name.toStdWString()); }
    void SetState(DeviceState state) override { iDevice->SetState(state); }
    bool HasDeviceAddress() const override { return iDevice->IsConnected(); }
    bool IsDeviceReady() const override { return iDevice->IsConnected() && !iDevice->MUID().empty(); }
    bool StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                     const IniFile& preferences) override;
    bool StopDevice(bool deviceAttached) override;
    unsigned LastStatusErrorCode() const override { return 10000; }
    // An in-dash unit that can't be identified: its file-system image reads as
    // broken.
    void IdentifyDevice(const QString& muid, const IniFile& preferences) override;

    int Triggers() const { return iTriggers; }
    int Starts() const { return iStarts; }

    // The test's side of the device.
    Q_INVOKABLE void SetStatusReply(const QByteArray& document) { iStatusReply = document; }
    Q_INVOKABLE void SetSilent(bool silent) { iSilent = silent; }
    Q_INVOKABLE void EmitStatus(const QByteArray& document) { emit status(document); }
    Q_INVOKABLE void EmitProgress(const QByteArray& document) { emit progress(document); }
    Q_INVOKABLE void GoSilent() { emit unresponsive(); }
    Q_INVOKABLE void ReportPrepareProcessed(bool processed) { emit processedPrepareXML(processed); }

public slots:
    void onDeviceStatusPing() override;

private:
    std::unique_ptr<DeviceNav> iDevice;
    QByteArray iStatusReply;
    bool iStarted = false;
    bool iSilent = false;
    int iTriggers = 0;
    int iStarts = 0;
};
