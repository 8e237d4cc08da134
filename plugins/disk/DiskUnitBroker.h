#pragma once

#include "UnitInstallBroker.h"
#include "UnitVolume.h"

class InstallThread;

// The manager of a storage unit (a unit that shows up as a USB drive). Such a
// unit can't fetch anything: the program is its installer. IdentifyDevice
// reads who the unit is from its volume; once started the manager finishes
// what an earlier arrival left in the staging folder and says hello at once.
// The install session (trigger, jobs, reports, results) is the one every unit
// that the program installs itself shares; this kind brings the install of
// one session's jobs onto the volume, on a worker thread.
class DiskUnitBroker : public UnitInstallBroker
{
    Q_OBJECT

public:
    // How long a stop waits for the install thread to end.
    static constexpr int kStopWaitMs = 2000;

    DiskUnitBroker(const DeviceNav& device, QObject* parent);
    ~DiskUnitBroker() override;

    DeviceNav* Device() override { return iDevice; }
    void SetDevice(const DeviceNav& device) override;
    void SetName(const QString& name) override;
    void SetState(DeviceState state) override;
    bool HasDeviceAddress() const override;
    bool IsDeviceReady() const override;
    bool StopDevice(bool deviceAttached) override;
    bool IsBusy() const override;
    void IdentifyDevice(const QString& muid, const IniFile& preferences) override;
    bool IsManagerBusy() const override;

    const UnitVolume::Identity& Identity() const { return iIdentity; }
    bool IsInstalling() const override;
    // After an install: whether the unit may be pulled out, and what the user is told.
    bool IsSafeToRemove() const { return iSafeToRemove; }
    const QString& RemovalMessage() const { return iRemovalMessage; }

protected:
    bool MayStart() const override;
    void OnStarted() override;
    bool BeginInstall(const QList<UnitJob>& jobs) override;
    bool DefersTrigger() const override { return iRecovering; }

private slots:
    void onJobStarted(quint32 id);
    void onJobProgress(quint32 id, int progress);
    void onJobFinished(quint32 id, quint32 code, QString text, qint64 roomNeeded);
    void onSessionFinished(bool ejected, bool safeToRemove, QString removal);

private:
    void StartRecovery();
    void StartThread(const QList<UnitJob>& jobs);
    void DropThread();

    DeviceNav* iDevice = nullptr;
    UnitVolume::Identity iIdentity;
    bool iIdentified = false;
    bool iRecovering = false; // the thread only deals with what the last arrival left
    InstallThread* iThread = nullptr;
    bool iSafeToRemove = false;
    QString iRemovalMessage;
};
