#pragma once

#include "InstallReport.h"
#include "UnitBroker.h"
#include "UnitVolume.h"

#include <QPointer>

class DownloadFileCache;
class InstallThread;
class JobResultPost;

// The manager of a storage unit (a unit that shows up as a USB drive). Such a
// unit can't fetch anything: the program is its installer. IdentifyDevice
// reads who the unit is from its volume; once started the manager says hello
// at once, and a trigger installs the unit's jobs that the download cache
// holds whole and validated, on a worker thread. It reports status and
// progress in the documents a unit on a USB network link gives, and tells the
// maker's job service how each job ended.
class DiskUnitBroker : public UnitBroker
{
    Q_OBJECT

public:
    // How long a stop waits for the install thread to end.
    static constexpr int kStopWaitMs = 2000;

    DiskUnitBroker(const DeviceNav& device, QObject* parent);
    ~DiskUnitBroker() override;

    void SendTrigger(bool jobsWait) override;
    void RequestStatus() override;
    void RequestProgress() override;
    bool IsStarted() const override { return iStarted; }
    DeviceNav* Device() override { return iDevice; }
    void SetDevice(const DeviceNav& device) override;
    void SetName(const QString& name) override;
    void SetState(DeviceState state) override;
    bool HasDeviceAddress() const override;
    bool IsDeviceReady() const override;
    bool StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                     const IniFile& preferences) override;
    bool StopDevice(bool deviceAttached) override;
    unsigned LastStatusErrorCode() const override;
    bool IsBusy() const override;
    void IdentifyDevice(const QString& muid, const IniFile& preferences) override;
    bool IsManagerBusy() const override;
    std::optional<Removal> RemovalAfterInstall() const override { return iRemoval; }

    const UnitVolume::Identity& Identity() const { return iIdentity; }
    const InstallReport& Report() const { return iReport; }
    bool IsInstalling() const;
    // After an install: whether the unit may be pulled out, and what the user is told.
    bool IsSafeToRemove() const { return iSafeToRemove; }
    const QString& RemovalMessage() const { return iRemovalMessage; }

public slots:
    void onDeviceStatusPing() override;

private slots:
    void onCacheComplete();
    void onJobStarted(quint32 id);
    void onJobProgress(quint32 id, int progress);
    void onJobFinished(quint32 id, quint32 code, QString text);
    void onSessionFinished(bool ejected, bool safeToRemove, QString removal);

private:
    void StartRecovery();
    void StartThread(const QList<UnitJob>& jobs);
    void StartSession();
    void DropThread();
    void EmitReports();

    DeviceNav* iDevice = nullptr;
    UnitVolume::Identity iIdentity;
    bool iIdentified = false;
    bool iStarted = false;
    bool iTriggerPending = false;
    bool iRecovering = false; // the thread only deals with what the last arrival left
    NetworkAccessManager* iAccessManager = nullptr;
    QPointer<DownloadFileCache> iCache;
    QString iJobService;
    QString iLocale;
    InstallReport iReport;
    InstallThread* iThread = nullptr;
    JobResultPost* iResults = nullptr;
    QByteArray iLastStatus;
    bool iEjectAfterInstall = false;
    bool iSafeToRemove = false;
    QString iRemovalMessage;
    std::optional<Removal> iRemoval;
};
