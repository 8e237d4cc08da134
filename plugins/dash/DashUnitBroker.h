#pragma once

#include "CardWork.h"
#include "UnitInstallBroker.h"

#include <QPointer>

#include <functional>

class DeviceNavInDashV3;
class PcmiServer;

// The manager of an in-dash unit's memory card (product 0x1000), brought to
// the PC as a USB volume. The card holds an ext2/ext3 image; the manager finds
// it, checks it, reads the card's identity from it and installs a session's
// jobs straight into the image, optionally through a backup on the PC that is
// written back and verified. The session itself (trigger, jobs, reports,
// results) is the one every unit that the program installs itself shares;
// this kind brings the image work, the backup and its questions, the prepare
// document and "My content". Every step that touches an image runs on a
// CardWork thread; the support manager hears of it through the device states.
class DashUnitBroker : public UnitInstallBroker
{
    Q_OBJECT

public:
    // The preference that asks for updates through a backup.
    static const char* const kBackupSection;
    static const char* const kBackupKey;

    DashUnitBroker(const DeviceNav& device, QObject* parent);
    ~DashUnitBroker() override;

    DeviceNav* Device() override;
    void SetDevice(const DeviceNav& device) override;
    void SetName(const QString& name) override;
    void SetState(DeviceState state) override;
    bool HasDeviceAddress() const override;
    bool IsDeviceReady() const override;
    bool StopDevice(bool deviceAttached) override;
    bool HasExceptionPending() const override { return iQuestion != Question::None; }
    void IdentifyDevice(const QString& muid, const IniFile& preferences) override;
    void HandleDeviceException(DeviceException exception) override;
    bool IsManagerBusy() const override;
    bool StartPcmi() override;
    void StopPcmi() override;
    QString GetPcmiUrl() const override;

    // The personal items the card's content page lets the user remove: the
    // files in these folders below "personal/" in the card's image.
    static const QStringList& PersonalFolders();
    // The image path of a personal item id ("favourites/home.fav"), or empty
    // when the id names none.
    static QString PersonalItemPath(const QString& id);

    // Whether the preferences ask for updates through a backup (default: yes).
    static bool UpdateThroughBackup(const IniFile& preferences);
    // The card's jobs as the cache holds them, for the worker.
    static QList<CardItem> ItemsOf(const QList<UnitJob>& jobs);

    // The image this manager works on (empty before it was found).
    QString ImagePath() const { return iImagePath; }
    const CardOutcome& LastOutcome() const { return iLastOutcome; }

protected:
    void OnStarted() override;
    bool BeginInstall(const QList<UnitJob>& jobs) override;
    bool IsInstalling() const override { return iWork || iFetchingPrepare; }
    bool MayInstall() const override { return IsDeviceReady() && iQuestion == Question::None; }
    void SyncReport() override;

private slots:
    void onWorkFinished();
    void onStageChanged(int state);

private:
    enum class Question
    {
        None,
        Restore,
        RestartInstallation
    };

    bool StartWork(CardPlan plan);
    void StartIdentify();
    void StartInstall(bool throughBackup, bool resumeBackup);
    void FinishIdentify(const CardOutcome& outcome);
    // Asks about the unfinished backup of the card just checked; false when
    // the card is not the backup's.
    bool OfferRestore(const CardOutcome& outcome);
    void FinishInstall(const CardOutcome& outcome);
    void ChangeState(DeviceState state);
    void EmitLater(void (DashUnitBroker::*signal)());
    void SyncReport(const CardProgress& progress);
    void FetchPrepareDocument();
    QByteArray ContentPage(const QString& message);
    void RemovePersonalItem(const QString& id, std::function<void(bool, QString)> done);
    CardPlan BasePlan(CardPlan::Kind kind) const;

    DeviceNavInDashV3* iDevice = nullptr;
    QPointer<CardWork> iWork;
    bool iIdentifyPending = false;
    bool iBackupCandidate = false; // an unfinished backup may be this card's
    QString iBackupMuid;           // the MUID of the backup the user is asked about
    bool iFetchingPrepare = false;
    bool iPrepareApplied = false; // this session carries the prepare document's removals
    QStringList iRemovals;
    PcmiServer* iPcmi = nullptr;
    std::function<void(bool, QString)> iRemoveDone;
    QString iImagePath;
    QString iLastMuid;
    CardOutcome iLastOutcome;
    QList<UnitJob> iJobs;
    Question iQuestion = Question::None;
};
