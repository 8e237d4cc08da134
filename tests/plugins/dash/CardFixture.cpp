#include "CardFixture.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

const QString CardFixture::kMuid = QStringLiteral("CARD0001");

CardFixture::CardFixture(const QString& folder) : iFolder(folder) {}

CardFixture::~CardFixture()
{
    iServices.terminate();
    iServices.waitForFinished(5000);
}

bool CardFixture::Write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString CardFixture::Run(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

bool CardFixture::MakeCard(const QStringList& arguments)
{
    QDir(Volume()).removeRecursively();
    int code = -1;
    const QString output =
        Run(QStringLiteral(KESTROVA_SIM_CARD),
            QStringList{"make", Volume(), "--muid", kMuid, "--rsid", "R7-2210", "--size", "16M"} + arguments,
            &code);
    const int at = output.indexOf(QLatin1String("image "));
    iImage = at < 0 ? QString() : output.mid(at + 6).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (code != 0)
        qWarning("%s", qPrintable(output));
    return code == 0 && !iImage.isEmpty();
}

bool CardFixture::MakeContent(bool damagedPackage)
{
    const QString source = iFolder + QStringLiteral("/tar-source");
    QByteArray roads(700000, '\0');
    for (int i = 0; i < roads.size(); ++i)
        roads[i] = char((i * 131) ^ (i >> 9));
    if (!Write(source + "/maps/europe/roads.dat", roads) ||
        !Write(source + "/maps/europe/index.txt", "europe 2027.1\n") ||
        !Write(source + "/maps/europe/poi/fuel.txt", "fuel stations\n"))
        return false;
    iTar = iFolder + QStringLiteral("/europe.tar");
    int code = -1;
    Run(QStringLiteral("tar"), {"-c", "-f", iTar, "-C", source, "maps"}, &code);
    if (code != 0)
        return false;
    const QString package = iFolder + QStringLiteral("/services/content/maps/europe.pkg");
    QDir().mkpath(QFileInfo(package).path());
    Run(QStringLiteral(KESTROVA_SIM_PACKAGE), {iTar, package, "65536"}, &code);
    if (code != 0)
        return false;
    if (damagedPackage) {
        QFile file(package);
        if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() / 2))
            return false;
        file.write("damaged");
    }
    iPlain = iFolder + QStringLiteral("/services/content/voices/en_GB.voice");
    return Write(iPlain, QByteArray(150000, 'v'));
}

bool CardFixture::StartServices()
{
    const QString root = iFolder + QStringLiteral("/services");
    const QByteArray scenario =
        "{ \"root\": \"content\", \"devices\": { \"" + kMuid.toLatin1() +
        "\": { \"peek\": 200, \"jobs\": [ { \"file\": \"maps/europe.pkg\" }, "
        "{ \"file\": \"voices/en_GB.voice\" } ], \"prepare\": { \"remove\": "
        "[ \"maps/old/region.dat\", \"../outside\", \"system/identity.txt\" ] } } } }";
    if (!Write(root + "/scenario.json", scenario))
        return false;
    iServices.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&iServices, &QProcess::readyReadStandardOutput, &iServices, [this] {
        while (iServices.canReadLine()) {
            const QByteArray line = iServices.readLine().trimmed();
            if (line.startsWith("listening "))
                iServicesPort = static_cast<quint16>(line.mid(10).toUInt());
            else
                iServiceRequests << line;
        }
    });
    iServices.start(QStringLiteral(KESTROVA_SIM_SERVICES), {"--scenario", root + "/scenario.json"});
    if (!iServices.waitForStarted(10000))
        return false;
    for (int i = 0; i < 200 && iServicesPort == 0 && iServices.state() == QProcess::Running; ++i)
        QTest::qWait(50);
    return iServicesPort != 0;
}

bool CardFixture::WriteSettings(const QByteArray& extra) const
{
    const QByteArray base = Base().toLatin1();
    return Write(SystemConfig::GetResourcesPath() + "/application.ini",
                 "[App]\nVersion=3.0.0\nShortIntervalUpdate=60000\nCacheEnabled=true\ndevicestatus=" + base +
                     "/ods\ndevicetype=" + base + "/devicetypes\nupdate=" + base + "/newitems\n" + extra +
                     "[Config]\nConfigurationFeedURL=" + base + "/config/feed.xml\nHomePageURL=" + base +
                     "/\n[Environment]\nLogLevel=31\n[Ports]\nFlashConnection=0\n");
}

bool CardFixture::Verify(QString* output) const
{
    int code = -1;
    const QString text =
        Run(QStringLiteral(KESTROVA_SIM_CARD), {"verify", Volume(), "--tar", iTar, "--file", iPlain}, &code);
    if (output)
        *output = text;
    return code == 0;
}

std::unique_ptr<DeviceNav> CardFixture::Record() const
{
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(
        QString(), QStringLiteral("USB#VID_4B44&PID_1000#CARD"), DeviceNavFactory::kProductInDashV3));
    record->SetPath(Volume().toStdWString());
    record->SetLocationIdentifier(QStringLiteral("/dev/sdz1").toStdWString());
    record->SetState(Connected);
    return record;
}

bool CardFixture::Pull()
{
    return QDir().rename(Volume(), Volume() + QStringLiteral(".away"));
}

bool CardFixture::PutBack()
{
    return QDir().rename(Volume() + QStringLiteral(".away"), Volume());
}

QByteArray CardFixture::Cat(const QString& path) const
{
    QProcess debugfs;
    debugfs.start(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("cat ") + path, iImage});
    debugfs.waitForFinished(30000);
    return debugfs.readAllStandardOutput();
}

QByteArray CardFixture::ImageDigest() const
{
    QFile file(iImage);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}
