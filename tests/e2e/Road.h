#pragma once

#include "BrowserPage.h"
#include "RoadProcess.h"

#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

// The set-up every road test shares: a temporary folder, the simulated maker
// services offering the unit's content files, the simulated unit, the real
// program with a profile of its own and, once a test asks for it, the maker's
// page on the browser link. Each part can be stopped and started again, as
// faults ask.
class Road
{
public:
    static const QString kMuid;

    Road();
    ~Road();

    bool IsValid() const { return iDir.isValid(); }
    QString Path(const QString& relative) const { return iDir.filePath(relative); }
    QString ProfilePath(const QString& relative = QString()) const;

    // The maker's content: path below the content root → bytes.
    QMap<QString, QByteArray> files;

    // Starts the services with the files, a job for each; extra keys are
    // merged into the scenario. Keeps the port when started again.
    bool StartServices(const QJsonObject& extra = QJsonObject());
    // Starts the unit; extra arguments for kestrova-sim-device follow.
    bool StartUnit(const QStringList& extraArguments = QStringList());
    // Starts the program; extra lines are appended to its application.ini
    // (later keys win), the environment holds the profile and the offscreen
    // platform. Returns once the browser link listens. Started again, the
    // program keeps its profile; its link and test-device ports are the ones
    // it bound this time.
    bool StartProgram(const QString& extraSettings = QString(),
                      const QProcessEnvironment& extraEnvironment = QProcessEnvironment());
    bool ConnectPage();

    // Sends one action ("connect", "disconnect") for the unit to the
    // program's test-device endpoint.
    bool Announce(const QString& action);
    // Whether the page received a device document naming the unit.
    bool PageKnowsUnit() const;
    // Sends one control request to the services (POST /_control/CONTROL,
    // e.g. "fault" with {"path": ..., "action": ...}); true when answered 200.
    bool ControlServices(const QString& control, const QJsonObject& body = QJsonObject());
    // How many GET requests for the file the maker answered.
    int MakerGets(const QString& file) const;
    // The MD5 of one of the maker's files, in hex.
    QString Md5(const QString& file) const;
    QByteArray Log() const;
    // What the program, the unit and the services said (relay heartbeats
    // left out), for a failed test.
    QString Outputs() const;
    // The bytes of the job the page was last told of (-1 before any report).
    qint64 BytesReportedToPage() const;
    // The start of every range the maker was asked for the file, in order.
    QList<qint64> RangeStarts(const QString& file) const;

    std::unique_ptr<RoadProcess> services;
    std::unique_ptr<RoadProcess> unit;
    std::unique_ptr<RoadProcess> program;
    std::unique_ptr<BrowserPage> page;

    QString base;
    quint16 servicesPort = 0;
    quint16 relayPort = 0;
    quint16 webPort = 0;
    quint16 linkPort = 0;
    quint16 testDevicePort = 0;

    // A storage unit's volume (kestrova-sim-disk make, with extra options),
    // made once; removed with the road.
    bool MakeVolume(const QStringList& extraArguments = QStringList());
    // Sends one action for the storage unit (product 1, its volume as
    // pnd_path) to the test-device endpoint; the volume says who it is.
    bool AnnounceStorage(const QString& action);
    // kestrova-sim-disk COMMAND on the volume ("pull", "plug", "read-only"...).
    bool VolumeCommand(const QStringList& command) const;
    // kestrova-sim-disk check of the volume against the maker's files; its lines.
    QString CheckVolume(const QStringList& files) const;
    QString volumePath;
    QString volumeKind; // "fat32" or "folder"

    // An in-dash unit's memory card (kestrova-sim-card make, with extra
    // options): a folder with the card's ext3 image.
    bool MakeCard(const QStringList& extraArguments = QStringList());
    // Sends one action for the card (product 0x1000, its folder as pnd_path).
    bool AnnounceCard(const QString& action);
    // kestrova-sim-card verify of the card against tar files and plain files; its lines.
    QString VerifyCard(const QStringList& tars, const QStringList& files) const;
    QString cardPath;

    // A content package of the tree (path → bytes): GNU tar, then
    // kestrova-sim-package with the block size. Empty on failure.
    static QByteArray Package(const QMap<QString, QByteArray>& tree, int blockSize = 102400);
    // A content package of a tar file made by the test; empty on failure.
    static QByteArray PackageOfTar(const QString& tar, int blockSize = 102400);

    // An environment for StartProgram with every wait of the program scaled
    // by the factor (KESTROVA_TIME_SCALE_FOR_TESTING).
    static QProcessEnvironment TimeScaled(const QString& scale);

    static QByteArray RandomBytes(int size);
    static bool WriteFile(const QString& path, const QByteArray& content);
    static QByteArray ReadFile(const QString& path);

private:
    // Sends one <device ATTRIBUTES/> record to the test-device endpoint;
    // true once the program answers <ok />.
    bool SendDeviceRecord(const QString& attributes);

    QTemporaryDir iDir;
};
