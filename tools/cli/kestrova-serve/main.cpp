// kestrova-serve: answers HTTP proxy requests from a download cache folder, as
// the PC answers a device.
//
//   kestrova-serve --folder DIR --port PORT
//
// Listens on 127.0.0.1 only (PORT 0 picks a free port), prints "listening PORT"
// once it accepts connections, and runs until SIGINT or SIGTERM.

#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyServer.h"
#include "StandardOptions.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>

#include <cstdio>

namespace {

const char kHelp[] = "Usage: kestrova-serve --folder DIR --port PORT\n"
                     "Serves a download cache folder (as kestrova-fetch leaves it) through the local\n"
                     "HTTP proxy on 127.0.0.1; other requests are forwarded directly. Prints\n"
                     "\"listening PORT\" once it accepts connections and runs until SIGINT or SIGTERM.\n"
                     "\n"
                     "Options:\n"
                     "      --folder DIR   the cache folder (required)\n"
                     "      --port PORT    the port to listen on (required; 0: any free port)\n"
                     "  -h, --help         print this help and exit\n"
                     "      --version      print the version and exit\n"
                     "\n"
                     "See kestrova-serve(1).\n";

} // namespace

int main(int argc, char* argv[])
{
    if (StandardOptions::Answer(argc, argv, "kestrova-serve", kHelp))
        return 0;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-serve"));

    QCommandLineParser parser;
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("The cache folder."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The port to listen on (0: any)."),
                                  QStringLiteral("PORT"));
    parser.addOptions({folder, port});
    parser.process(app);

    if (!parser.isSet(folder) || parser.value(folder).isEmpty() || !parser.isSet(port)) {
        std::fputs("kestrova-serve: --folder DIR and --port PORT are required\n", stderr);
        return 1;
    }
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        std::fputs("kestrova-serve: --port takes a number from 0 to 65535\n", stderr);
        return 1;
    }
    // The cache tidies its folder when it opens it: only a real cache folder
    // is taken, never a folder that merely exists.
    const QString folderPath = parser.value(folder);
    if (!QFileInfo(folderPath + QStringLiteral("/cache-status.xml")).isFile()) {
        std::fprintf(stderr, "kestrova-serve: %s is not a cache folder (no cache-status.xml)\n",
                     qPrintable(folderPath));
        return 1;
    }

    NetworkAccessManager network;
    network.SetChainedProxy(ProxyChain());
    DownloadFileCache cache(network, folderPath);
    ProxyServer server(&cache, ProxyChain());
    if (!server.Listen(QHostAddress::LocalHost, static_cast<quint16>(portNumber))) {
        std::fprintf(stderr, "kestrova-serve: can't listen on 127.0.0.1:%u: %s\n", portNumber,
                     qPrintable(server.errorString()));
        return 1;
    }

    StopSignals stop;
    QObject::connect(&stop, &StopSignals::stopRequested, &app, [] { QCoreApplication::exit(0); });
    std::printf("listening %u\n", static_cast<unsigned>(server.serverPort()));
    std::fflush(stdout);

    const int status = app.exec();
    server.ClosePendingChannels();
    return status;
}
