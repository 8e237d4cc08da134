#pragma once

#include "CardIdentity.h"
#include "CardInstaller.h"
#include "InstalledList.h"
#include "RegisteredThread.h"
#include "UnitBroker.h"
#include "VolumeEjector.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>

// What the card's worker is to do. Everything that touches the card's image
// runs on the worker, in this order: the check, then (for an install) the
// backup copy, the install and the write-back.
struct CardPlan
{
    enum class Kind
    {
        Identify, // check the image, then read the identity file
        Install,  // check, (backup), install the items, (write back)
        Remove,   // check, then remove the listed files (a personal item)
    };
    Kind kind = Kind::Identify;
    QString imagePath;
    QString muid;
    QString userDataPath;  // where backups live
    QString stagingFolder; // where packages are unpacked before they go into the image
    bool throughBackup = false;
    bool resumeBackup = false; // an unfinished backup is taken up again, not made anew
    QList<CardItem> items;
    // Per item: why it can't go to the card (not fetched, not whole, not
    // validated); empty when it can. A refused item fails alone.
    QStringList refusals;
    QList<quint32> refusalCodes; // per item: the code a refused item fails with
    QStringList removals;        // files to take off the card first (prepare document, personal items)
    int checkTimeLimitMs = 0;    // 0: the checker's default
    QString volumePath;          // where the card's volume is mounted
    // The session's: flushes the volume once the card was written and, with
    // eject, ejects it safely once everything is on the card.
    std::shared_ptr<Platform::IVolumeEjector> ejector;
    bool eject = false;
};

// What came of it.
struct CardOutcome
{
    enum class Kind
    {
        Done,
        NoImage,
        Damaged,         // the check failed: nothing was written
        ReadOnly,        // the image cannot be written
        NoIdentity,      // no usable identity file
        NoRoomForBackup, // the PC has no room for the copy: nothing was written
        Failed,          // a step failed; what was written is consistent
        Stopped,         // interrupted (the card went away)
    };
    Kind kind = Kind::Failed;
    QString message;
    std::optional<CardIdentity> identity;
    qint64 freeBytes = -1;
    QString backupPath;
    bool reachedCard = false; // what was installed is on the card (not only in a backup)
    // The card failed its check after our writes: no job on it succeeded.
    bool damagedByWrite = false;
    // The eject after a complete install, when the plan asked for one.
    std::optional<UnitBroker::Removal> removal;
};

// The running job's state as the status documents show it.
struct CardProgress
{
    enum class JobState
    {
        Pending,
        Running,
        Succeeded,
        Failed
    };
    QList<JobState> jobs;
    QList<int> jobProgress;  // 0..10000
    QList<quint32> jobCodes; // the result code of a finished job (UnitJob's codes)
    QStringList jobTexts;
    QList<qint64> jobRoomNeeded; // a job failed without room: the bytes the card lacks
    int progress = 0;            // 0..10000, the whole work
    bool busy = false;
};

// The worker thread for one plan. It reports the device state it goes
// through by stageChanged (queued to the manager's thread) and keeps a
// snapshot of its progress that the manager reads when it is asked.
class CardWork : public RegisteredThread
{
    Q_OBJECT

public:
    CardWork(const CardPlan& plan, QObject* parent);
    ~CardWork() override;

    CardProgress Progress() const;

    // The image is a plain file inside the card's volume: no link (in its
    // name or on the way) leads from the card to a file of the PC.
    static bool IsImageInVolume(const QString& imagePath, const QString& volumePath);

    // Valid once the thread has finished.
    const CardOutcome& Outcome() const { return iOutcome; }
    const CardPlan& Plan() const { return iPlan; }

signals:
    void stageChanged(int deviceState);

protected:
    void run() override;

private:
    CardOutcome Identify();
    CardOutcome Install();
    CardOutcome Remove();
    bool Stop() const;
    void PausePoint(const char* point) const;
    bool Check(const QString& imagePath, CardOutcome& outcome) const;
    bool InstallInto(const QString& target, CardOutcome& outcome);
    bool WriteBack(const QString& backup, CardOutcome& outcome, const QByteArray& digest);
    bool ReadInstalled(const QString& imagePath, CardOutcome& outcome);
    void SetJob(int index, CardProgress::JobState state, int progress, quint32 code = 0,
                const QString& text = QString());
    void SetRoomNeeded(int index, qint64 bytes);
    void SetOverall(int progress);

    CardPlan iPlan;
    CardOutcome iOutcome;
    mutable QMutex iMutex;
    CardProgress iProgress;
    InstalledList iInstalled;
    QList<CardProgress::JobState> iResults; // shown once the whole work is done
    QList<quint32> iCodes;
    bool iChanged = false; // a job or a removal changed the image
};
