#pragma once

#include "UnitBroker.h"

#include <memory>

// The least manager there is: it keeps its record and keeps every default of
// the base, so the tests see the base's own behaviour.
class SampleUnitBroker : public UnitBroker
{
    Q_OBJECT

public:
    SampleUnitBroker(const DeviceNav& device, QObject* parent);
    ~SampleUnitBroker() override;

    void SendTrigger(bool) override {}
    void RequestStatus() override {}
    void RequestProgress() override {}
    bool IsStarted() const override { return false; }
    DeviceNav* Device() override { return iDevice.get(); }
    void SetDevice(const DeviceNav& device) override { iDevice.reset(device.Clone()); }
    void SetName(const QString& name) override { iDevice->SetName(name.toStdWString()); }
    void SetState(DeviceState state) override { iDevice->SetState(state); }
    bool HasDeviceAddress() const override { return false; }
    bool IsDeviceReady() const override { return false; }
    bool StartDevice(NetworkAccessManager*, bool, DownloadFileCache*, const IniFile&) override
    {
        return false;
    }
    bool StopDevice(bool) override { return false; }
    unsigned LastStatusErrorCode() const override { return 0; }

    using UnitBroker::StatusErrorCode;

private:
    std::unique_ptr<DeviceNav> iDevice;
};
