// kestrova-md5bench CONTENT MD5FILE [PAUSE_MS]
//
// Runs the cache's validation thread on one file pair and prints the seconds
// and the throughput. PAUSE_MS is the pacing pause (20 as the cache runs it,
// 0 for unpaced).

#include "ValidationThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fputs("usage: kestrova-md5bench CONTENT MD5FILE [PAUSE_MS]\n", stderr);
        return 1;
    }
    const quint32 pause = args.size() > 3 ? args.at(3).toUInt() : 20;
    ValidationThread thread(args.at(1), args.at(2), pause);
    QElapsedTimer clock;
    clock.start();
    thread.start();
    thread.wait();
    const double seconds = clock.elapsed() / 1000.0;
    const double mib = QFileInfo(args.at(1)).size() / 1048576.0;
    std::printf("%s %.2f s %.0f MiB/s\n", thread.IsValid() ? "valid" : "INVALID", seconds,
                seconds > 0 ? mib / seconds : 0.0);
    return thread.IsValid() ? 0 : 2;
}
