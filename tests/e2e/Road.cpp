#include "Road.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

const QString Road::kMuid = QStringLiteral("ROADUNIT0001");

Road::Road() = default;

Road::~Road()
{
    page.reset();
    program.reset();
    unit.reset();
    services.reset();
    // A volume mounted inside the folder goes before the folder.
    if (!volumePath.isEmpty())
        QProcess::execute(QStringLiteral(KESTROVA_SIM_DISK), {QStringLiteral("remove"), volumePath});
}

QString Road::ProfilePath(const QString& relative) const
{
    const QString profile = iDir.filePath(QStringLiteral("profile"));
    return relative.isEmpty() ? profile : profile + QLatin1Char('/') + relative;
}

QProcessEnvironment Road::TimeScaled(const QString& scale)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KESTROVA_TIME_SCALE_FOR_TESTING"), scale);
    return environment;
}

QByteArray Road::RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool Road::WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray Road::ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Road::StartServices(const QJsonObject& extra)
{
    QJsonArray jobs;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!WriteFile(Path(QStringLiteral("services/content/") + it.key()), it.value()))
            return false;
        jobs.append(QJsonObject{{"file", it.key()}});
    }
    QJsonObject scenario{
        {"root", "content"},
        {"menu", QJsonArray{QJsonObject{
                     {"name", "1"}, {"qualifier", ""}, {"title", "Home"}, {"link", "@BASE@/pages/home"}}}},
        {"countries",
         QJsonArray{QJsonObject{
             {"locale", "en_GB"}, {"code", "GB"}, {"name", "United Kingdom"}, {"language", "English"}}}},
        {"devices", QJsonObject{{kMuid, QJsonObject{{"newItems", 2}, {"peek", 200}, {"jobs", jobs}}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        scenario.insert(it.key(), it.value());
    const QString file = Path(QStringLiteral("services/scenario.json"));
    if (!WriteFile(file, QJsonDocument(scenario).toJson()))
        return false;
    QStringList arguments{QStringLiteral("--scenario"), file};
    if (servicesPort != 0)
        arguments << QStringLiteral("--port") << QString::number(servicesPort);
    services = std::make_unique<RoadProcess>(QStringLiteral("services"));
    if (!services->Start(QStringLiteral(KESTROVA_SIM_SERVICES), arguments))
        return false;
    servicesPort = services->WaitFor(QStringLiteral("listening (\\d+)")).toUShort();
    base = QStringLiteral("http://127.0.0.1:") + QString::number(servicesPort);
    return servicesPort != 0;
}

bool Road::StartUnit(const QStringList& extraArguments)
{
    unit = std::make_unique<RoadProcess>(QStringLiteral("unit"));
    if (!unit->Start(QStringLiteral(KESTROVA_SIM_DEVICE),
                     QStringList{QStringLiteral("--muid"), kMuid, QStringLiteral("--jobs"),
                                 base + QStringLiteral("/ods")} +
                         extraArguments))
        return false;
    relayPort = unit->WaitFor(QStringLiteral("listening relay (\\d+)")).toUShort();
    webPort = unit->WaitFor(QStringLiteral("listening web (\\d+)")).toUShort();
    return relayPort != 0 && webPort != 0;
}

bool Road::StartProgram(const QString& extraSettings, const QProcessEnvironment& extraEnvironment)
{
    // The program binds any free port for the link and the test-device
    // endpoint and says which: a port picked here and handed over could be
    // taken by anyone on the machine in between.
    const QString shipped =
        QFileInfo(QStringLiteral(KESTROVA_DESK)).path() + QStringLiteral("/Resources/application.ini");
    const QByteArray settings =
        ReadFile(shipped) +
        QStringLiteral(
            "\n[App]\nShortIntervalUpdate=2000\ndevicestatus=%1/ods\ndevicetype=%1/devicetypes\n"
            "update=%1/newitems\n[Config]\nConfigurationFeedURL=%1/config/feed.xml\nHomePageURL=%1/\n"
            "[Ports]\nFlashConnection=%2\nReverseProxy=%3\nTestDevice=%4\n[Environment]\nLocale=en_"
            "GB\nLogLevel=255\n")
            .arg(base)
            .arg(0)
            .arg(relayPort)
            .arg(0)
            .toUtf8() +
        extraSettings.toUtf8();
    if (!WriteFile(ProfilePath(QStringLiteral("Resources/application.ini")), settings))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVA_PROFILE"), ProfilePath());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& key : extraEnvironment.keys())
        environment.insert(key, extraEnvironment.value(key));
    program = std::make_unique<RoadProcess>(QStringLiteral("program"));
    if (!program->Start(QStringLiteral(KESTROVA_DESK), {}, environment))
        return false;
    // The link listens once the program has started its tray window.
    testDevicePort = program->WaitFor(QStringLiteral("KestrovaDesk: test device on port (\\d+)")).toUShort();
    linkPort = program->WaitFor(QStringLiteral("KestrovaDesk: browser link on port (\\d+)")).toUShort();
    return testDevicePort != 0 && linkPort != 0;
}

bool Road::ConnectPage()
{
    page = std::make_unique<BrowserPage>(linkPort);
    return page->Connected();
}

bool Road::SendDeviceRecord(const QString& attributes)
{
    const QByteArray element = (QStringLiteral("<device ") + attributes + QStringLiteral("/>")).toUtf8();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, testDevicePort);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(element);
    QByteArray answer;
    WaitUntil(
        [&] {
            answer += socket.readAll();
            return answer.contains("<ok />") || socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return answer.contains("<ok />");
}

bool Road::Announce(const QString& action)
{
    return SendDeviceRecord(
        QStringLiteral("pnd_muid=\"%1\" pnd_webserver_ipaddress=\"127.0.0.1\" action=\"%2\" "
                       "pnd_product_id=\"0x5A56\" pnd_usbid=\"USB#VID_4B44&amp;PID_5A56#1\" "
                       "pnd_webserver_port=\"%3\" pnd_any_ipaddress=\"true\"")
            .arg(kMuid, action)
            .arg(webPort));
}

bool Road::PageKnowsUnit() const
{
    if (!page)
        return false;
    for (const FlashMessage& document : page->Frames("DEST")) {
        if (document.GetContent() && document.GetContent()->contains(kMuid.toLatin1()))
            return true;
    }
    return false;
}

bool Road::ControlServices(const QString& control, const QJsonObject& body)
{
    const QByteArray content =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, servicesPort);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("POST /_control/" + control.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n" + content);
    QByteArray answer;
    WaitUntil(
        [&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return answer.startsWith("HTTP/1.1 200");
}

int Road::MakerGets(const QString& file) const
{
    return services ? services->Count(QStringLiteral("GET /%1").arg(QRegularExpression::escape(file))) : 0;
}

QString Road::Md5(const QString& file) const
{
    return QString::fromLatin1(QCryptographicHash::hash(files.value(file), QCryptographicHash::Md5).toHex());
}

bool Road::MakeVolume(const QStringList& extraArguments)
{
    const QString path = Path(QStringLiteral("unit-volume"));
    QProcess make;
    make.start(QStringLiteral(KESTROVA_SIM_DISK),
               QStringList{QStringLiteral("make"), path, QStringLiteral("--muid"), kMuid} + extraArguments);
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return false;
    volumePath = path;
    const QString output = QString::fromUtf8(make.readAllStandardOutput());
    volumeKind = output.section(QLatin1Char(' '), 1, 1);
    qInfo("%s", qPrintable(output.trimmed()));
    return true;
}

bool Road::AnnounceStorage(const QString& action)
{
    return SendDeviceRecord(QStringLiteral("pnd_muid=\"\" action=\"%1\" pnd_product_id=\"1\" "
                                           "pnd_usbid=\"USB#VID_4B44&amp;PID_0001#ROAD\" pnd_path=\"%2\"")
                                .arg(action, volumePath.toHtmlEscaped()));
}

bool Road::VolumeCommand(const QStringList& command) const
{
    QStringList arguments{command.value(0), volumePath};
    arguments += command.mid(1);
    return QProcess::execute(QStringLiteral(KESTROVA_SIM_DISK), arguments) == 0;
}

QString Road::CheckVolume(const QStringList& files) const
{
    QStringList arguments{QStringLiteral("check"), volumePath};
    for (const QString& file : files)
        arguments << iDir.filePath(QStringLiteral("services/content/") + file);
    QProcess check;
    check.start(QStringLiteral(KESTROVA_SIM_DISK), arguments);
    check.waitForFinished(60000);
    return QString::fromUtf8(check.readAllStandardOutput());
}

bool Road::MakeCard(const QStringList& extraArguments)
{
    const QString path = Path(QStringLiteral("card-volume"));
    QProcess make;
    make.start(QStringLiteral(KESTROVA_SIM_CARD),
               QStringList{QStringLiteral("make"), path, QStringLiteral("--muid"), kMuid,
                           QStringLiteral("--size"), QStringLiteral("16M")} +
                   extraArguments);
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return false;
    cardPath = path;
    return true;
}

bool Road::AnnounceCard(const QString& action)
{
    return SendDeviceRecord(QStringLiteral("pnd_muid=\"\" action=\"%1\" pnd_product_id=\"0x1000\" "
                                           "pnd_usbid=\"USB#VID_4B44&amp;PID_1000#ROAD\" pnd_path=\"%2\"")
                                .arg(action, cardPath.toHtmlEscaped()));
}

QString Road::VerifyCard(const QStringList& tars, const QStringList& files) const
{
    QStringList arguments{QStringLiteral("verify"), cardPath};
    for (const QString& tar : tars)
        arguments << QStringLiteral("--tar") << tar;
    for (const QString& file : files)
        arguments << QStringLiteral("--file") << iDir.filePath(QStringLiteral("services/content/") + file);
    QProcess verify;
    verify.start(QStringLiteral(KESTROVA_SIM_CARD), arguments);
    verify.waitForFinished(60000);
    return QString::fromUtf8(verify.readAllStandardOutput());
}

QByteArray Road::Package(const QMap<QString, QByteArray>& tree, int blockSize)
{
    QTemporaryDir dir;
    QStringList tops;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!WriteFile(dir.filePath(QStringLiteral("tree/") + it.key()), it.value()))
            return QByteArray();
        const QString top = it.key().section(QLatin1Char('/'), 0, 0);
        if (!tops.contains(top))
            tops << top;
    }
    const QString tar = dir.filePath(QStringLiteral("content.tar"));
    const QString package = dir.filePath(QStringLiteral("content.pkg"));
    if (QProcess::execute(QStringLiteral("tar"),
                          QStringList{QStringLiteral("-C"), dir.filePath(QStringLiteral("tree")),
                                      QStringLiteral("-cf"), tar} +
                              tops) != 0 ||
        QProcess::execute(QStringLiteral(KESTROVA_SIM_PACKAGE), {tar, package, QString::number(blockSize)}) !=
            0)
        return QByteArray();
    return ReadFile(package);
}

QByteArray Road::PackageOfTar(const QString& tar, int blockSize)
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("content.pkg"));
    if (QProcess::execute(QStringLiteral(KESTROVA_SIM_PACKAGE), {tar, package, QString::number(blockSize)}) !=
        0)
        return QByteArray();
    return ReadFile(package);
}

QByteArray Road::Log() const
{
    return ReadFile(ProfilePath(QStringLiteral("Log.txt")));
}

QString Road::Outputs() const
{
    QString text;
    for (const RoadProcess* process : {program.get(), unit.get(), services.get()}) {
        if (!process)
            continue;
        text += QStringLiteral("--- %1\n").arg(process->Name());
        for (const QString& line : process->Output().split(QLatin1Char('\n'))) {
            if (line != QLatin1String("relay heartbeat"))
                text += line + QLatin1Char('\n');
        }
    }
    return text;
}

qint64 Road::BytesReportedToPage() const
{
    if (!page)
        return -1;
    const QRegularExpression pattern(QStringLiteral("bytesDownloaded=\"(\\d+)\""));
    const QList<FlashMessage> reports = page->Frames("JOBS");
    for (auto it = reports.crbegin(); it != reports.crend(); ++it) {
        const QRegularExpressionMatch match = it->GetContent()
                                                  ? pattern.match(QString::fromUtf8(*it->GetContent()))
                                                  : QRegularExpressionMatch();
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return -1;
}

QList<qint64> Road::RangeStarts(const QString& file) const
{
    QList<qint64> starts;
    if (!services)
        return starts;
    const QRegularExpression line(
        QStringLiteral("^range /%1 bytes=(\\d+)-$").arg(QRegularExpression::escape(file)),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(services->Output()); it.hasNext();)
        starts << it.next().captured(1).toLongLong();
    return starts;
}
