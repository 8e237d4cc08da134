// kestrova-fetch: drives the download cache from the command line.
//
//   kestrova-fetch --folder DIR [--muid MUID] [--probe URL] [--timeout SECONDS] [URL ...]

#include "CachedItem.h"
#include "FetchSession.h"
#include "StandardOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM reach the event loop through a pipe, so that the cache is
// stopped (and its status written) on the main thread.
int sSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(sSignalPipe[1], &byte, 1);
}

void WatchTerminationSignals(FetchSession& session)
{
    if (::pipe(sSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(sSignalPipe[0], QSocketNotifier::Read, &session);
    QObject::connect(notifier, &QSocketNotifier::activated, &session, [&session, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t count = ::read(sSignalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        session.Cancel(QStringLiteral("stopping on request"));
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

const char kHelp[] = "Usage: kestrova-fetch --folder DIR [--muid MUID] [--probe URL] [--proxy HOST:PORT]\n"
                     "                      [--timeout SECONDS] [URL ...]\n"
                     "Downloads URLs into a cache folder, resuming what the folder's status file\n"
                     "holds (given no URL, every file it lists).\n"
                     "\n"
                     "Options:\n"
                     "      --folder DIR         the cache folder (required)\n"
                     "      --muid MUID          the device the job is for (CLI)\n"
                     "      --probe URL          the address of the connectivity check after a stall\n"
                     "      --proxy HOST:PORT    send every request through this HTTP proxy\n"
                     "      --timeout SECONDS    give up after this long (600)\n"
                     "  -h, --help               print this help and exit\n"
                     "      --version            print the version and exit\n"
                     "\n"
                     "Exit status: 0 complete, 1 usage, 2 download error, 3 interrupted,\n"
                     "4 disk space or write error, 5 timeout. See kestrova-fetch(1).\n";

int main(int argc, char* argv[])
{
    if (StandardOptions::Answer(argc, argv, "kestrova-fetch", kHelp))
        return 0;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-fetch"));

    QCommandLineParser parser;
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("The cache folder."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption muid(QStringLiteral("muid"), QStringLiteral("The device the job is for (CLI)."),
                                  QStringLiteral("MUID"), QStringLiteral("CLI"));
    const QCommandLineOption probe(QStringLiteral("probe"),
                                   QStringLiteral("The address of the connectivity check after a stall."),
                                   QStringLiteral("URL"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Give up after this long (600)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("600"));
    const QCommandLineOption proxy(QStringLiteral("proxy"),
                                   QStringLiteral("Send every request through this HTTP proxy."),
                                   QStringLiteral("HOST:PORT"));
    parser.addOptions({folder, muid, probe, timeout, proxy});
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("Files to download."),
                                 QStringLiteral("[URL ...]"));
    parser.process(app);

    if (!parser.isSet(folder) || parser.value(folder).isEmpty()) {
        std::fputs("kestrova-fetch: --folder DIR is required\n", stderr);
        return 1;
    }
    bool ok = false;
    const int seconds = parser.value(timeout).toInt(&ok);
    if (!ok || seconds <= 0) {
        std::fputs("kestrova-fetch: --timeout takes a positive number of seconds\n", stderr);
        return 1;
    }
    // The cache tidies the folder it opens: a folder that holds files but no
    // status file is somebody else's, never taken for a cache.
    const QString folderPath = parser.value(folder);
    const QDir folderDir(folderPath);
    if (folderDir.exists() && !QFileInfo(folderDir.filePath(QStringLiteral("cache-status.xml"))).isFile() &&
        !folderDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
             .isEmpty()) {
        std::fprintf(stderr,
                     "kestrova-fetch: %s is not a cache folder (it holds files but no cache-status.xml)\n",
                     qPrintable(folderPath));
        return 1;
    }
    FetchSession::Options options;
    options.folder = parser.value(folder);
    options.muid = parser.value(muid).trimmed().toUpper();
    if (options.muid.isEmpty())
        options.muid = QStringLiteral("CLI");
    options.timeoutSeconds = seconds;
    if (parser.isSet(probe)) {
        options.probe = QUrl(parser.value(probe));
        if (!options.probe.isValid()) {
            std::fputs("kestrova-fetch: --probe takes a URL\n", stderr);
            return 1;
        }
    }
    if (parser.isSet(proxy)) {
        const QString value = parser.value(proxy);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        const int port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
        if (colon <= 0 || !ok || port <= 0 || port > 65535) {
            std::fputs("kestrova-fetch: --proxy takes HOST:PORT\n", stderr);
            return 1;
        }
        options.proxy.SetHostname(value.left(colon));
        options.proxy.SetPort(port);
        options.proxy.SetMethod(ProxyChain::Manual);
    }
    for (const QString& url : parser.positionalArguments()) {
        const QUrl parsed(url);
        if (!parsed.isValid() || parsed.scheme().isEmpty()) {
            std::fprintf(stderr, "kestrova-fetch: not a URL: %s\n", qPrintable(url));
            return 1;
        }
        options.urls << url;
    }

    // Test seam: the tests of this tool shorten the item's long delays (the
    // 60 s stall limit, the 10 s resume delay) as the library's own tests do.
    const double timeScale = qEnvironmentVariable("KESTROVA_FETCH_TIME_SCALE").toDouble(&ok);
    if (ok && timeScale > 0)
        CachedItem::SetTimeScaleForTesting(timeScale);

    FetchSession session(options);
    QObject::connect(&session, &FetchSession::finished, &app, &QCoreApplication::exit);
    WatchTerminationSignals(session);
    QMetaObject::invokeMethod(&session, &FetchSession::Start, Qt::QueuedConnection);
    return app.exec();
}
