#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class DeviceNav;

// A card's volume made by kestrova-sim-card, the maker's content for it (a
// package made from a tar file by kestrova-sim-package and a plain file), and
// the simulated maker services that offer it.
class CardFixture
{
public:
    static const QString kMuid;

    explicit CardFixture(const QString& folder);
    ~CardFixture();

    // Runs kestrova-sim-card make with these extra arguments.
    bool MakeCard(const QStringList& arguments = {});
    // The maker's content: the tar, its package and a plain file; the services
    // offer both as the card's jobs. A damaged package fails its digest.
    bool MakeContent(bool damagedPackage = false);
    bool StartServices();
    // kestrova-sim-card verify against the content; its output in *output.
    bool Verify(QString* output = nullptr) const;
    // application.ini of the profile, pointing at the services.
    bool WriteSettings(const QByteArray& extra = QByteArray()) const;
    // A connected record of the card as detection reports it (no MUID yet).
    std::unique_ptr<DeviceNav> Record() const;

    QString Volume() const { return iFolder + QStringLiteral("/volume"); }
    QString ImagePath() const { return iImage; }
    int Requests(const QByteArray& request) const { return iServiceRequests.count(request); }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(iServicesPort); }

    // The card pulled out (its volume gone) and put back.
    bool Pull();
    bool PutBack();
    // A file inside the image as debugfs reads it; empty when it is not there.
    QByteArray Cat(const QString& path) const;
    QByteArray ImageDigest() const;

    static bool Write(const QString& path, const QByteArray& content);
    static QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

private:
    QString iFolder;
    QString iImage;
    QString iTar;
    QString iPlain;
    QProcess iServices;
    quint16 iServicesPort = 0;
    QList<QByteArray> iServiceRequests;
};
