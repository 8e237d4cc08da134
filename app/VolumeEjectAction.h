#pragma once

#include "ApplicationState.h"
#include "UnitBroker.h" // DeviceNav
#include "VolumeEjector.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// The offer to remove a storage unit's volume safely once its content is
// installed: whether the command is offered, the eject itself on a thread of
// its own (the flush and the disk service's calls may take seconds), and the
// notice that the main dialog shows in place of the state's message while it
// runs and after it.
class VolumeEjectAction : public QObject
{
    Q_OBJECT

public:
    using EjectorFactory = std::function<std::unique_ptr<Platform::IVolumeEjector>()>;

    // How the notice looks: a neutral one while the eject runs, a done one
    // (the unit may be unplugged), a failed one.
    enum class NoticeKind
    {
        None,
        Running,
        Done,
        Failed
    };

    // Ejects through the platform's ejector until SetEjectorFactory says otherwise.
    explicit VolumeEjectAction(QObject* parent = nullptr);
    // Waits for an eject that still runs: each of its calls has a time limit.
    ~VolumeEjectAction() override;

    // The ejector each eject makes for itself (tests give their own).
    void SetEjectorFactory(EjectorFactory factory);

    // The attached unit, the program's state and the name shown for the
    // unit. removal: how the unit's manager's own eject after the install
    // went ([Devices] EjectAfterInstall), none when it did not eject.
    void Update(const DeviceNav& device, ApplicationState state, const QString& name,
                const std::optional<UnitBroker::Removal>& removal);

    // The command can be given now: a storage unit whose content is
    // installed, with its volume still there and no eject running.
    bool IsOffered() const;
    bool IsRunning() const { return iThread != nullptr; }
    // Plain text (a unit's name and the disk service's words are not markup).
    QString Notice() const { return iNotice; }
    NoticeKind Kind() const { return iKind; }
    // The name shown for the attached unit, and its mount path.
    QString Name() const;
    QString Path() const { return iPath; }
    // What the last eject gave.
    const Platform::IVolumeEjector::Result& LastResult() const { return iResult; }

    // A unit of a kind found as a USB drive.
    static bool IsStorageKind(quint32 productId);
    // The command's texts: with its mnemonic, as an accessible name, its tool
    // tip and the tray menu's entry.
    static QString CommandText();
    static QString CommandName();
    static QString CommandToolTip(const QString& name);
    static QString MenuText(const QString& name);
    // Why the disk service refused an eject, from its message.
    enum class Refusal
    {
        InUse,      // a program (a file manager) still uses the volume
        NotAllowed, // the user's rights don't reach
        NotWritten, // the flush failed
        Other
    };
    static Refusal RefusalOf(const QString& message);
    // What the user is told of an eject of the unit called name; the disk
    // service's message is never shown.
    // A memory card is taken out, not unplugged.
    static QString OutcomeText(const Platform::IVolumeEjector::Result& result, const QString& name,
                               bool card = false);

    // The panel that showed the notice has closed: an outcome about a unit
    // that has gone since, or a failure, is not shown again.
    void NoticeSeen();

public slots:
    // Ejects the attached unit's volume when the command is offered.
    void Start();

signals:
    // The offer or the notice changed.
    void changed();
    // An eject ended; its outcome is the notice.
    void finished();

private:
    void Finish(const Platform::IVolumeEjector::Result& result);
    void SetNotice(const QString& text, NoticeKind kind);
    void ClearNotice();

    EjectorFactory iFactory;
    QThread* iThread = nullptr;

    bool iInstalledStorage = false; // a storage unit, connected, its content installed
    QString iVolume;                // the attached unit: its MUID and mount path
    QString iPath;
    QString iName;      // the unit's own, empty when it has none
    QString iRunVolume; // of the eject that runs
    QString iRunName;
    bool iCard = false; // the unit is an in-dash unit's memory card
    bool iRunCard = false;
    // The volume the notice is about and whether the unit has been gone
    // since: until it comes back, another one comes or its state moves on,
    // the outcome stays, and once it is out (iDone) nothing more is offered.
    QString iNoticeVolume;
    bool iGoneSinceNotice = false;
    bool iDone = false;
    Platform::IVolumeEjector::Result iResult;
    QString iNotice;
    NoticeKind iKind = NoticeKind::None;
};
