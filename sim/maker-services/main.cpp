// kestrova-sim-services: the maker's web services, simulated on the loopback
// address for trying the program and its tools without the internet.
//
//   kestrova-sim-services [--scenario FILE] [--root DIR] [--port PORT] [--reports DIR]
//   kestrova-sim-services --new-key FILE | --public-key FILE
//
// Prints "listening PORT" once it accepts connections and one line per
// request; runs until SIGINT or SIGTERM; SIGHUP re-reads the scenario;
// SIGUSR1 takes the services off the network (connections refused), SIGUSR2
// brings them back on the same port.

#include "HttpServer.h"
#include "MakerServices.h"
#include "UpdateSigner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sSignalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(sSignalPipe[1], &byte, 1);
}

int PrintPublicKey(const QString& file)
{
    QString error;
    const QByteArray key = UpdateSigner::PublicKey(file, &error);
    if (key.isEmpty()) {
        QTextStream(stderr) << "kestrova-sim-services: " << error << '\n';
        return 1;
    }
    QTextStream(stdout) << "public-key " << key.toBase64() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated maker services on 127.0.0.1"));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("scenario"), QStringLiteral("Scenario file (JSON) of what the services offer."),
         QStringLiteral("FILE")},
        {QStringLiteral("root"), QStringLiteral("Folder whose files are served (overrides the scenario's)."),
         QStringLiteral("DIR")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
         QStringLiteral("PORT"), QStringLiteral("0")},
        {QStringLiteral("reports"), QStringLiteral("Folder for the error reports received."),
         QStringLiteral("DIR")},
        {QStringLiteral("new-key"), QStringLiteral("Write a new Ed25519 test key and print its public key."),
         QStringLiteral("FILE")},
        {QStringLiteral("public-key"), QStringLiteral("Print the public key of a key file."),
         QStringLiteral("FILE")},
    });
    parser.process(app);

    if (parser.isSet(QStringLiteral("new-key"))) {
        QString error;
        if (!UpdateSigner::GenerateKey(parser.value(QStringLiteral("new-key")), &error)) {
            QTextStream(stderr) << "kestrova-sim-services: " << error << '\n';
            return 1;
        }
        return PrintPublicKey(parser.value(QStringLiteral("new-key")));
    }
    if (parser.isSet(QStringLiteral("public-key")))
        return PrintPublicKey(parser.value(QStringLiteral("public-key")));
    if (!parser.isSet(QStringLiteral("root")) && !parser.isSet(QStringLiteral("scenario"))) {
        QTextStream(stderr) << "kestrova-sim-services: --scenario FILE or --root DIR is required\n";
        return 2;
    }

    std::unique_ptr<MakerServices> services;
    HttpServer server([&services](const HttpRequest& request) { return services->Handle(request); });
    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        QTextStream(stderr) << "kestrova-sim-services: " << server.errorString() << '\n';
        return 1;
    }
    MakerServices::Options options;
    options.scenarioFile = parser.value(QStringLiteral("scenario"));
    options.root = parser.value(QStringLiteral("root"));
    options.reports = parser.value(QStringLiteral("reports"));
    options.base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    const auto goOffline = [&server] {
        server.GoOffline();
        QTextStream(stdout) << "offline" << Qt::endl;
    };
    options.offline = [&server, goOffline] {
        QMetaObject::invokeMethod(&server, goOffline, Qt::QueuedConnection);
    };
    options.release = [&server](const QString& path) {
        QMetaObject::invokeMethod(
            &server,
            [&server, path] {
                const int count = server.Release(path);
                QTextStream(stdout) << "released " << count << Qt::endl;
            },
            Qt::QueuedConnection);
    };
    services = std::make_unique<MakerServices>(options);
    QString error;
    if (!services->Reload(&error)) {
        QTextStream(stderr) << "kestrova-sim-services: " << error << '\n';
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sSignalPipe) != 0)
        return 1;
    QSocketNotifier notifier(sSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&services, &server, goOffline] {
        char number = 0;
        if (::read(sSignalPipe[0], &number, 1) != 1)
            return;
        if (number == SIGHUP) {
            services->ReloadAndLog();
        } else if (number == SIGUSR1) {
            goOffline();
        } else if (number == SIGUSR2) {
            if (server.GoOnline())
                QTextStream(stdout) << "online" << Qt::endl;
            else
                QTextStream(stdout) << "online failed: " << server.errorString() << Qt::endl;
        } else {
            QCoreApplication::quit();
        }
    });
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        std::signal(number, OnSignal);

    QTextStream(stdout) << "listening " << server.serverPort() << Qt::endl;
    return app.exec();
}
