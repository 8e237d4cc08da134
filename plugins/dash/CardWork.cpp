#include "CardWork.h"

#include "AfterInstall.h"
#include "CardBackup.h"
#include "CardImage.h"
#include "DeviceNavInDashV3.h"
#include "DeviceState.h"
#include "DiskSpace.h"
#include "ImageCheck.h"
#include "InstalledList.h"
#include "Logger.h"
#include "UnitJob.h"
#include "VolumeEjector.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

const char* const kTag = "CardWork";

} // namespace

void CardWork::PausePoint(const char* point) const
{
    // Test seam: a test that pulls the card out at a chosen moment holds the
    // work there while the file KESTROVA_CARD_PAUSE_FILE exists.
    const QByteArray at = qgetenv("KESTROVA_CARD_PAUSE_AT");
    const QString file = qEnvironmentVariable("KESTROVA_CARD_PAUSE_FILE");
    if (at != point || file.isEmpty())
        return;
    Logger::LogInformation(kTag, QStringLiteral("Paused at %1").arg(QLatin1String(point)));
    while (QFileInfo::exists(file) && !IsInterrupted())
        msleep(20);
}

CardWork::CardWork(const CardPlan& plan, QObject* parent)
    : RegisteredThread(parent, QStringLiteral("CardWork")), iPlan(plan)
{
    iProgress.busy = true;
    for (int i = 0; i < plan.items.size(); ++i) {
        iProgress.jobs << CardProgress::JobState::Pending;
        iProgress.jobProgress << 0;
        iProgress.jobCodes << 0;
        iProgress.jobTexts << QString();
        iProgress.jobRoomNeeded << 0;
        iResults << CardProgress::JobState::Pending;
        iCodes << 0;
    }
}

CardWork::~CardWork() = default;

bool CardWork::IsImageInVolume(const QString& imagePath, const QString& volumePath)
{
    const QFileInfo image(imagePath);
    if (image.isSymLink() || !image.isFile())
        return false;
    const QString volume = QDir(volumePath).canonicalPath();
    const QString canonical = image.canonicalFilePath();
    return !volume.isEmpty() && canonical.startsWith(volume + QLatin1Char('/')) &&
           QDir::cleanPath(image.absoluteFilePath()) == canonical;
}

CardProgress CardWork::Progress() const
{
    QMutexLocker lock(&iMutex);
    return iProgress;
}

void CardWork::SetJob(int index, CardProgress::JobState state, int progress, quint32 code,
                      const QString& text)
{
    QMutexLocker lock(&iMutex);
    if (index < 0 || index >= iProgress.jobs.size())
        return;
    iResults[index] = state;
    iCodes[index] = code;
    // A finished job shows as still running until the whole work is done, so
    // that nobody takes the install for finished while it is written back.
    iProgress.jobs[index] =
        state == CardProgress::JobState::Pending ? state : CardProgress::JobState::Running;
    iProgress.jobProgress[index] = progress;
    if (!text.isEmpty())
        iProgress.jobTexts[index] = text;
}

void CardWork::SetRoomNeeded(int index, qint64 bytes)
{
    QMutexLocker lock(&iMutex);
    if (index >= 0 && index < iProgress.jobRoomNeeded.size())
        iProgress.jobRoomNeeded[index] = bytes;
}

void CardWork::SetOverall(int progress)
{
    QMutexLocker lock(&iMutex);
    iProgress.progress = qBound(0, progress, 10000);
}

bool CardWork::Stop() const
{
    // A card pulled out takes its volume with it.
    return IsInterrupted() || !QFileInfo::exists(iPlan.imagePath);
}

void CardWork::run()
{
    if (!iPlan.volumePath.isEmpty() && !IsImageInVolume(iPlan.imagePath, iPlan.volumePath)) {
        iOutcome.kind = CardOutcome::Kind::NoImage;
        iOutcome.message = QStringLiteral("the image is not a plain file of the card");
        QMutexLocker lock(&iMutex);
        iProgress.busy = false;
        return;
    }
    switch (iPlan.kind) {
    case CardPlan::Kind::Identify:
        iOutcome = Identify();
        break;
    case CardPlan::Kind::Install:
        iOutcome = Install();
        break;
    case CardPlan::Kind::Remove:
        iOutcome = Remove();
        break;
    }
    if (iOutcome.kind == CardOutcome::Kind::Failed && Stop())
        iOutcome.kind = CardOutcome::Kind::Stopped;
    // Up to date: the card is made safe to pull out.
    if (iPlan.kind == CardPlan::Kind::Install && iPlan.ejector && iOutcome.kind == CardOutcome::Kind::Done &&
        iOutcome.reachedCard && !iPlan.volumePath.isEmpty()) {
        const AfterInstall::Result end =
            AfterInstall::Finish(iPlan.ejector.get(), iPlan.volumePath, iPlan.eject);
        Logger::LogInformation(kTag,
                               QStringLiteral("%1: %2").arg(end.ejected ? "Eject" : "Flush", end.message));
        if (end.ejected)
            iOutcome.removal = UnitBroker::Removal{end.safe, end.message};
    }
    QMutexLocker lock(&iMutex);
    iProgress.busy = false;
    iProgress.jobs = iResults;
    iProgress.jobCodes = iCodes;
    for (int i = 0; i < iProgress.jobs.size(); ++i) {
        auto& job = iProgress.jobs[i];
        // A card whose file system our writes left unsound holds no job whole.
        if (iOutcome.damagedByWrite) {
            job = CardProgress::JobState::Failed;
            iProgress.jobCodes[i] = UnitJob::kNotWritten;
            iProgress.jobTexts[i] = iOutcome.message;
            continue;
        }
        // Written into a backup that did not reach the card is not installed.
        if (job == CardProgress::JobState::Succeeded && !iOutcome.reachedCard &&
            iProgress.jobCodes[i] != UnitJob::kAlreadyInstalled) {
            job = CardProgress::JobState::Failed;
            iProgress.jobCodes[i] = 0;
        }
        if (job == CardProgress::JobState::Succeeded) {
            if (iProgress.jobCodes[i] == 0)
                iProgress.jobCodes[i] = UnitJob::kInstalled;
        } else if (job != CardProgress::JobState::Failed || iProgress.jobCodes[i] == 0) {
            job = CardProgress::JobState::Failed;
            iProgress.jobCodes[i] = iOutcome.kind == CardOutcome::Kind::Stopped   ? UnitJob::kInterrupted
                                    : iOutcome.kind == CardOutcome::Kind::Damaged ? UnitJob::kReadOnly
                                                                                  : UnitJob::kNotWritten;
            if (iProgress.jobTexts[i].isEmpty())
                iProgress.jobTexts[i] = iOutcome.message;
        }
    }
    iProgress.progress = 10000;
}

bool CardWork::Check(const QString& imagePath, CardOutcome& outcome) const
{
    const ImageCheck::Result check = ImageCheck::Run(
        imagePath, iPlan.checkTimeLimitMs > 0 ? iPlan.checkTimeLimitMs : ImageCheck::kDefaultTimeLimitMs,
        [this] { return IsInterrupted(); });
    Logger::LogInformation(kTag, QStringLiteral("Check of %1: %2 (%3)")
                                     .arg(imagePath, QLatin1String(ImageCheck::VerdictName(check.verdict)))
                                     .arg(check.exitCode));
    if (check.verdict == ImageCheck::Verdict::Clean)
        return true;
    Logger::LogWarning(kTag, check.output.right(1000));
    outcome.kind = CardOutcome::Kind::Damaged;
    outcome.message =
        check.verdict == ImageCheck::Verdict::Damaged
            ? QStringLiteral("the card's file system is damaged")
            : QStringLiteral("the card's file system could not be checked: %1").arg(check.output);
    return false;
}

CardOutcome CardWork::Identify()
{
    CardOutcome outcome;
    const QFileInfo info(iPlan.imagePath);
    if (!info.isFile()) {
        outcome.kind = CardOutcome::Kind::NoImage;
        return outcome;
    }
    if (!Check(iPlan.imagePath, outcome))
        return outcome;
    if (!DeviceNavInDashV3::IsImageWritable(iPlan.imagePath)) {
        outcome.kind = CardOutcome::Kind::ReadOnly;
        outcome.message = QStringLiteral("the card's image is read-only");
        return outcome;
    }
    CardImage image;
    if (!image.Open(iPlan.imagePath, CardImage::Mode::ReadOnly)) {
        outcome.kind = CardOutcome::Kind::Damaged;
        outcome.message = image.LastError();
        return outcome;
    }
    outcome.freeBytes = image.FreeBytes();
    const auto text = image.ReadFile(QLatin1String(CardIdentity::kPath), CardIdentity::kMaxSize);
    QString error;
    outcome.identity = text ? CardIdentity::Parse(*text, &error) : std::nullopt;
    if (!outcome.identity) {
        outcome.kind = CardOutcome::Kind::NoIdentity;
        outcome.message = text ? error : image.LastError();
        return outcome;
    }
    outcome.kind = CardOutcome::Kind::Done;
    return outcome;
}

bool CardWork::InstallInto(const QString& target, CardOutcome& outcome)
{
    CardImage image;
    if (!image.Open(target, CardImage::Mode::ReadWrite)) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.message = image.LastError();
        return false;
    }
    for (const QString& removal : std::as_const(iPlan.removals)) {
        if (image.RemoveFile(removal))
            iChanged = true;
        else
            Logger::LogWarning(kTag, QStringLiteral("Not removed: %1").arg(image.LastError()));
    }
    // The prepare document's removals are a step of their own: a job that
    // fails and is taken back does not bring them back.
    if (!iPlan.removals.isEmpty() && !image.Commit())
        Logger::LogWarning(kTag, QStringLiteral("Removals not committed: %1").arg(image.LastError()));
    CardInstaller installer(image, iPlan.stagingFolder, [this] { return Stop(); });
    const int base = iPlan.throughBackup ? 3000 : 0;
    const int span = iPlan.throughBackup ? 4000 : 10000;
    const int count = iPlan.items.size();
    bool allInstalled = true;
    for (int i = 0; i < count; ++i) {
        if (Stop()) {
            outcome.kind = CardOutcome::Kind::Stopped;
            image.Close();
            return false;
        }
        const CardItem& item = iPlan.items.at(i);
        const QString refusal = iPlan.refusals.value(i);
        if (!refusal.isEmpty()) {
            SetJob(i, CardProgress::JobState::Failed, 10000, iPlan.refusalCodes.value(i, UnitJob::kNotCached),
                   refusal);
            allInstalled = false;
            outcome.message = refusal;
            continue;
        }
        if (iInstalled.Contains(item.url, item.md5)) {
            SetJob(i, CardProgress::JobState::Succeeded, 10000, UnitJob::kAlreadyInstalled);
            continue;
        }
        SetJob(i, CardProgress::JobState::Running, 0);
        const auto result = installer.Install(iPlan.items.at(i), [&](double fraction) {
            SetJob(i, CardProgress::JobState::Running, int(fraction * 10000));
            SetOverall(base + int(span * (i + fraction) / count));
        });
        if (result == CardInstaller::Result::Stopped) {
            outcome.kind = CardOutcome::Kind::Stopped;
            image.Close();
            return false;
        }
        if (result != CardInstaller::Result::Installed) {
            Logger::LogWarning(
                kTag, QStringLiteral("Job %1 failed: %2").arg(iPlan.items.at(i).url, installer.Message()));
            const quint32 code = result == CardInstaller::Result::InvalidPackage ||
                                         result == CardInstaller::Result::DigestMismatch
                                     ? UnitJob::kInvalid
                                 : result == CardInstaller::Result::NoRoom       ? UnitJob::kNoRoom
                                 : result == CardInstaller::Result::EntryRefused ? UnitJob::kEntryRefused
                                                                                 : UnitJob::kNotWritten;
            SetJob(i, CardProgress::JobState::Failed, 10000, code, installer.Message());
            if (code == UnitJob::kNoRoom)
                SetRoomNeeded(i, installer.RoomNeeded());
            allInstalled = false;
            outcome.message = installer.Message();
        } else {
            Logger::LogInformation(kTag, QStringLiteral("Installed %1").arg(item.url));
            iChanged = true;
            iInstalled.Add(item.url, item.md5);
            // Each job is recorded as soon as it is on the card: a cut later on
            // does not make it be written again.
            // The job and its record reach the card together, in one commit.
            if (!image.WriteFile(QLatin1String(InstalledList::kPath), iInstalled.ToText()) ||
                !image.Commit()) {
                outcome.kind = CardOutcome::Kind::Failed;
                outcome.message = image.LastError();
                image.Close();
                return false;
            }
            SetJob(i, CardProgress::JobState::Succeeded, 10000, UnitJob::kInstalled);
            PausePoint("job");
        }
        SetOverall(base + span * (i + 1) / qMax(1, count));
    }
    outcome.freeBytes = image.FreeBytes();
    if (!image.Close()) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.message = image.LastError();
        return false;
    }
    // What was written must pass the same check as the card did; if it does
    // not, no job is on a sound card.
    if (!Check(target, outcome)) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.damagedByWrite = true;
        outcome.message =
            target == iPlan.imagePath
                ? QStringLiteral("the card's file system failed its check after the install, and no "
                                 "backup was taken: the card is left as the check found it")
                : QStringLiteral("the backup copy failed its check after the install: the card was "
                                 "not written and holds what it held before");
        return false;
    }
    outcome.kind = allInstalled ? CardOutcome::Kind::Done : CardOutcome::Kind::Failed;
    return true;
}

bool CardWork::WriteBack(const QString& backup, CardOutcome& outcome, const QByteArray& digest)
{
    emit stageChanged(InstallingRestoreBackup);
    QString error;
    bool paused = false;
    const auto written = CardBackup::CopyVerified(
        backup, iPlan.imagePath,
        [this, &paused](double fraction) {
            SetOverall(7000 + int(3000 * fraction));
            if (fraction > 0 && !paused) {
                paused = true;
                PausePoint("restore");
            }
            return !Stop();
        },
        &error);
    if (!written || (!digest.isEmpty() && *written != digest)) {
        outcome.kind = Stop() ? CardOutcome::Kind::Stopped : CardOutcome::Kind::Failed;
        outcome.message = written ? QStringLiteral("the card does not read back as its backup") : error;
        return false;
    }
    Logger::LogInformation(
        kTag, QStringLiteral("Card written back and verified: %1").arg(QString::fromLatin1(*written)));
    return true;
}

CardOutcome CardWork::Install()
{
    CardOutcome outcome;
    // What an earlier install left in the staging folder (a crash, a cut) goes:
    // one card's work runs at a time.
    QDir(iPlan.stagingFolder).removeRecursively();
    if (!QFileInfo(iPlan.imagePath).isFile()) {
        outcome.kind = CardOutcome::Kind::NoImage;
        return outcome;
    }
    std::optional<CardBackup> backup;
    if (iPlan.resumeBackup)
        backup = CardBackup::Find(iPlan.userDataPath, iPlan.muid);
    // A card cut off while its backup was written back is damaged until the
    // backup is written again; any other card is checked before it is touched.
    const bool cardMayBeHalfWritten = backup && backup->stage == CardBackup::Stage::Restoring;
    if (!cardMayBeHalfWritten && !Check(iPlan.imagePath, outcome))
        return outcome;

    // What is on the card already (or in the backup an install was cut off in).
    const bool resumeInBackup = backup && backup->stage != CardBackup::Stage::Restoring;
    if (!ReadInstalled(resumeInBackup ? CardBackup::ImagePath(iPlan.userDataPath, iPlan.muid)
                                      : iPlan.imagePath,
                       outcome))
        return outcome;
    bool anythingToDo = !iPlan.removals.isEmpty();
    bool anyRefused = false;
    for (int i = 0; i < iPlan.items.size(); ++i) {
        const QString refusal = iPlan.refusals.value(i);
        if (!refusal.isEmpty()) {
            // Fails alone: nothing of that name on the card changes.
            SetJob(i, CardProgress::JobState::Failed, 10000, iPlan.refusalCodes.value(i, UnitJob::kNotCached),
                   refusal);
            outcome.message = refusal;
            anyRefused = true;
        } else if (iInstalled.Contains(iPlan.items.at(i).url, iPlan.items.at(i).md5)) {
            SetJob(i, CardProgress::JobState::Succeeded, 10000, UnitJob::kAlreadyInstalled);
        } else {
            anythingToDo = true;
        }
    }
    if (!anythingToDo && !backup) {
        // Only read: no backup copy, no write-back.
        Logger::LogInformation(kTag, QStringLiteral("Nothing to write to the card"));
        outcome.kind = anyRefused ? CardOutcome::Kind::Failed : CardOutcome::Kind::Done;
        outcome.reachedCard = true;
        return outcome;
    }
    // A card this program can't write right (libext2fs leaves quota files
    // stale) is refused before anything is copied or written, so that no
    // backup of it is left to offer.
    if (const QString refusal = CardImage::WriteRefusal(iPlan.imagePath);
        !cardMayBeHalfWritten && !refusal.isEmpty()) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.message = refusal;
        Logger::LogWarning(kTag, outcome.message);
        return outcome;
    }

    if (!iPlan.throughBackup && !backup) {
        emit stageChanged(Installing);
        InstallInto(iPlan.imagePath, outcome);
        outcome.reachedCard = true;
        return outcome;
    }

    const QString copy = CardBackup::ImagePath(iPlan.userDataPath, iPlan.muid);
    outcome.backupPath = copy;
    const bool freshBackup = !backup;
    if (!backup) {
        const qint64 size = QFileInfo(iPlan.imagePath).size();
        // An older backup of this card that was not taken up is superseded by
        // the card as it is now, which passed its check. It goes before the new
        // copy starts: written over in place, its record would call a half
        // copy a backup that the next arrival offers to write onto the card.
        if (const auto older = CardBackup::Find(iPlan.userDataPath, iPlan.muid))
            Logger::LogInformation(kTag, QStringLiteral("The older backup of %1 from %2 (%3) is replaced")
                                             .arg(older->muid, older->DateText(),
                                                  QLatin1String(CardBackup::StageName(older->stage))));
        CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
        if (QFileInfo::exists(CardBackup::Folder(iPlan.userDataPath, iPlan.muid))) {
            outcome.kind = CardOutcome::Kind::Failed;
            outcome.message = QStringLiteral("the older backup of the card cannot be removed");
            return outcome;
        }
        CardBackup::MakeFolder(iPlan.userDataPath, iPlan.muid);
        if (!CardBackup::HasRoomForBackup(
                size, DiskSpace::GetFreeDiskSpace(CardBackup::Folder(iPlan.userDataPath, iPlan.muid)))) {
            CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
            outcome.kind = CardOutcome::Kind::NoRoomForBackup;
            outcome.message = QStringLiteral("no room on the PC for a backup of %1 bytes").arg(size);
            return outcome;
        }
        emit stageChanged(InstallingPrepareBackup);
        PausePoint("prepare");
        QString error;
        bool paused = false;
        const auto digest = CardBackup::CopyVerified(
            iPlan.imagePath, copy,
            [this, &paused](double fraction) {
                SetOverall(int(3000 * fraction));
                if (fraction > 0 && !paused) {
                    paused = true;
                    PausePoint("backup");
                }
                return !Stop();
            },
            &error);
        if (!digest) {
            CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
            outcome.kind = Stop() ? CardOutcome::Kind::Stopped : CardOutcome::Kind::Failed;
            outcome.message = error;
            return outcome;
        }
        backup = CardBackup();
        backup->muid = iPlan.muid;
        backup->imageName = QFileInfo(iPlan.imagePath).fileName();
        backup->created = QDateTime::currentDateTimeUtc();
        backup->digest = *digest;
        backup->imageSize = size;
        backup->uuid = CardImage::ReadUuid(copy);
        backup->stage = CardBackup::Stage::Prepared;
        backup->Save(iPlan.userDataPath);
    }

    if (backup->stage != CardBackup::Stage::Restoring) {
        backup->stage = CardBackup::Stage::Installing;
        backup->Save(iPlan.userDataPath);
        emit stageChanged(Installing);
        PausePoint("install");
        if (!iPlan.items.isEmpty() || !iPlan.removals.isEmpty()) {
            // A job that failed leaves the backup clean: what did install still
            // goes back to the card. Any other failure stops here, the card untouched.
            if (!InstallInto(copy, outcome)) {
                if (outcome.damagedByWrite) {
                    // The card was never touched: the damaged copy goes.
                    outcome.damagedByWrite = false;
                    CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
                }
                return outcome;
            }
        } else {
            outcome.kind = CardOutcome::Kind::Done;
        }
        if (freshBackup && !iChanged) {
            // The copy is the card as it was: there is nothing to write back.
            Logger::LogInformation(kTag,
                                   QStringLiteral("No job changed the card: its backup is not written back"));
            CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
            outcome.reachedCard = true;
            return outcome;
        }
        const auto digest = CardBackup::Digest(copy, [this] { return Stop(); });
        if (!digest) {
            outcome.kind = Stop() ? CardOutcome::Kind::Stopped : CardOutcome::Kind::Failed;
            return outcome;
        }
        backup->digest = *digest;
    } else {
        outcome.kind = CardOutcome::Kind::Done;
    }
    const CardOutcome::Kind installed = outcome.kind;
    backup->stage = CardBackup::Stage::Restoring;
    backup->Save(iPlan.userDataPath);
    if (!WriteBack(copy, outcome, backup->digest))
        return outcome;
    if (!Check(iPlan.imagePath, outcome)) {
        outcome.kind = CardOutcome::Kind::Failed;
        return outcome;
    }
    outcome.reachedCard = true;
    CardBackup::Remove(iPlan.userDataPath, iPlan.muid);
    outcome.kind = installed;
    return outcome;
}

bool CardWork::ReadInstalled(const QString& imagePath, CardOutcome& outcome)
{
    CardImage image;
    if (!image.Open(imagePath, CardImage::Mode::ReadOnly)) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.message = image.LastError();
        return false;
    }
    const auto text = image.ReadFile(QLatin1String(InstalledList::kPath), InstalledList::kMaxSize);
    iInstalled = InstalledList::Parse(text.value_or(QByteArray()));
    outcome.freeBytes = image.FreeBytes();
    return true;
}

CardOutcome CardWork::Remove()
{
    CardOutcome outcome;
    if (!Check(iPlan.imagePath, outcome))
        return outcome;
    CardImage image;
    if (!image.Open(iPlan.imagePath, CardImage::Mode::ReadWrite)) {
        outcome.kind = CardOutcome::Kind::Failed;
        outcome.message = image.LastError();
        return outcome;
    }
    outcome.kind = CardOutcome::Kind::Done;
    for (const QString& removal : std::as_const(iPlan.removals)) {
        if (!image.RemoveFile(removal)) {
            outcome.kind = CardOutcome::Kind::Failed;
            outcome.message = image.LastError();
        }
    }
    outcome.freeBytes = image.FreeBytes();
    if (!image.Close())
        outcome.kind = CardOutcome::Kind::Failed;
    if (outcome.kind == CardOutcome::Kind::Done && !Check(iPlan.imagePath, outcome))
        outcome.kind = CardOutcome::Kind::Failed;
    return outcome;
}
