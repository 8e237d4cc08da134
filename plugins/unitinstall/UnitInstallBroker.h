#pragma once

#include "IniFile.h"
#include "InstallReport.h"
#include "UnitBroker.h"
#include "VolumeEjector.h"

#include <QPointer>

#include <memory>

class DownloadFileCache;
class JobResultPost;

// The install session of a unit that the program installs itself (a storage
// unit, an in-dash card), written once for every such kind, the way a device
// update engine runs prepare, write and clean-up for each of its plug-ins:
//   - start-up: the access manager, the download cache, the job service and
//     the preferences are taken up, and the unit greeted;
//   - the trigger: with no jobs waiting on the job service the unit is left
//     as it is; while the cache works on the unit's files the session waits
//     for it; without a cache it fails (a unit like this gets its content
//     only through the cache);
//   - the jobs: exactly the unit's cached jobs (CachedJobs: the items of its
//     last download list, only whole and validated files), reported in the
//     job status and job progress documents (progress first), each result
//     posted to the job service;
//   - the eject after a complete install, through an injected ejector.
// Each kind brings only what is its own: who the unit is, what an
// interrupted job left, how one session's jobs go onto the unit, and its
// extras.
class UnitInstallBroker : public UnitBroker
{
    Q_OBJECT

public:
    explicit UnitInstallBroker(QObject* parent);
    ~UnitInstallBroker() override;

    void SendTrigger(bool jobsWait) final;
    void RequestStatus() override;
    void RequestProgress() override;
    bool IsStarted() const override { return iStarted; }
    bool StartDevice(NetworkAccessManager* accessManager, bool useProxy, DownloadFileCache* cache,
                     const IniFile& preferences) override;
    unsigned LastStatusErrorCode() const override;
    std::optional<Removal> RemovalAfterInstall() const override { return iRemoval; }

    const InstallReport& Report() const { return iReport; }
    // The ejector the workers use after a complete install (the platform's
    // unless one was set, as a test does).
    void SetEjector(std::shared_ptr<Platform::IVolumeEjector> ejector) { iEjector = std::move(ejector); }
    std::shared_ptr<Platform::IVolumeEjector> Ejector();

public slots:
    void onDeviceStatusPing() override;

protected:
    // --- what each kind brings ---
    // Whether the unit may start now (already started, not ready...).
    virtual bool MayStart() const { return true; }
    // Once started: what an interrupted job left is taken up, the unit greeted.
    virtual void OnStarted() = 0;
    // A session's jobs go onto the unit: false when nothing was started.
    virtual bool BeginInstall(const QList<UnitJob>& jobs) = 0;
    // A session runs (the trigger is not taken).
    virtual bool IsInstalling() const = 0;
    // The unit's own work comes first (a recovery, an identification): the
    // trigger is taken once WorkEnded says so.
    virtual bool DefersTrigger() const { return false; }
    // The unit can take a session now (identified, no question open).
    virtual bool MayInstall() const { return true; }
    // Brings the report up to date with the worker before it is sent.
    virtual void SyncReport() {}

    // --- what the session gives each kind ---
    void EmitReports();
    // One job ended: the report says so and the job service hears of it;
    // roomNeeded: what the volume lacks, for a job that failed without room.
    void FinishJob(UnitJob& job, quint32 code, const QString& text, qint64 roomNeeded = 0);
    // Tells the job service of every finished job (a kind whose jobs end together).
    void PostResults();
    // The kind's own work ended: a trigger that waited for it is taken.
    void WorkEnded();
    void SetRemoval(std::optional<Removal> removal) { iRemoval = std::move(removal); }

    InstallReport iReport;
    IniFile iPreferences;
    NetworkAccessManager* iAccessManager = nullptr; // a clone of the support manager's
    QPointer<DownloadFileCache> iCache;
    QString iJobService;
    QString iLocale;
    bool iStarted = false;
    bool iTriggerPending = false;
    bool iEjectAfterInstall = false;

private slots:
    void onCacheComplete();

private:
    void StartSession();
    bool SessionMayStart() const;
    // The code shown for the session, and its failed job kept for the status display.
    void RecordResult(const QByteArray& jobStatus);

    JobResultPost* iResults = nullptr;
    std::shared_ptr<Platform::IVolumeEjector> iEjector;
    std::optional<Removal> iRemoval;
    unsigned iLastStatusCode = 10000;
};
