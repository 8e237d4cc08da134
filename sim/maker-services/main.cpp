// kestrova-sim-services: the maker's web services, simulated on the loopback
// address for trying the program and its tools without the internet.
//
//   kestrova-sim-services --root DIR [--port PORT]
//
// Prints "listening PORT" once it accepts connections; runs until stopped.

#include "ContentServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

#include <csignal>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated maker services on 127.0.0.1"));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("root"), QStringLiteral("Folder whose files are served."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                      QStringLiteral("PORT"), QStringLiteral("0")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("root"))) {
        QTextStream(stderr) << "kestrova-sim-services: --root DIR is required\n";
        return 2;
    }

    ContentServer server(parser.value(QStringLiteral("root")));
    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        QTextStream(stderr) << "kestrova-sim-services: " << server.errorString() << '\n';
        return 1;
    }
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    QTextStream(stdout) << "listening " << server.serverPort() << Qt::endl;
    return app.exec();
}
