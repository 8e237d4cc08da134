// The program's own peak memory while it installs one content package onto a
// storage unit: the whole road (the simulated maker services, a storage
// unit's volume as a folder, the real program on the offscreen platform), as
// the road tests run it. Prints the job's end state, the line the program
// logged for the job, and the program's peak resident memory (VmHWM).
//   kestrova-storage-memory PACKAGE
// The package file is moved into the services' content folder.

#include "Road.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// A figure of a running process's status (VmHWM: its peak resident
// memory, VmRSS: what it holds now), in KiB; -1 when unknown.
qint64 StatusKib(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 1) {
        QTextStream(stderr) << "usage: kestrova-storage-memory PACKAGE\n";
        return 2;
    }
    Road road;
    const QString map = QStringLiteral("maps/bench.pkg");
    // A stand-in, replaced by the package once the services run: they take
    // a file's MD5 when it is first asked for.
    road.files = {{map, QByteArray("stand-in")}};
    if (!road.IsValid() || !road.StartServices()) {
        out << "the services did not start\n";
        return 1;
    }
    const QString served = road.Path(QStringLiteral("services/content/") + map);
    QFile::remove(served);
    if (!QFile::rename(arguments.at(0), served) && !QFile::copy(arguments.at(0), served)) {
        out << "the package could not be put in place\n";
        return 1;
    }
    if (!road.MakeVolume({QStringLiteral("--folder")}) ||
        !road.StartProgram(QStringLiteral("\n[Environment]\nMassStorage=true\n")) ||
        !road.AnnounceStorage(QStringLiteral("connect"))) {
        out << "the road did not start\n" << road.Outputs() << '\n';
        return 1;
    }
    // Where the peak falls: the program's last log line when its resident
    // memory was highest.
    const qint64 pid = road.program->ProcessId();
    const QRegularExpression end(
        QStringLiteral("^KestrovaDesk: state (InstallCompleted|InstallFailed|InstallInterrupted)$"),
        QRegularExpression::MultilineOption);
    qint64 highest = 0;
    QString during;
    WaitUntil(
        [&] {
            const qint64 now = StatusKib(pid, "VmRSS");
            if (now > highest) {
                highest = now;
                const QByteArray log = road.Log().trimmed();
                during = QString::fromUtf8(log.mid(log.lastIndexOf('\n') + 1)).section(QLatin1Char('|'), 3);
            }
            return end.match(road.program->Output()).hasMatch();
        },
        3600 * 1000);
    const auto match = end.match(road.program->Output());
    const QString state = match.hasMatch() ? match.captured(1) : QString();
    const qint64 peak = StatusKib(pid, "VmHWM");
    out << "state " << (state.isEmpty() ? QStringLiteral("none") : state) << '\n';
    const QRegularExpression job(
        QStringLiteral("^.*(installed|can't be installed|is damaged|Not enough room).*$"),
        QRegularExpression::MultilineOption);
    const QString log = QString::fromUtf8(road.Log());
    QString line;
    for (auto it = job.globalMatch(log); it.hasNext();)
        line = it.next().captured(0);
    out << "job " << line.left(300) << '\n';
    out << "peak " << peak << " KiB\n";
    out << "sampled " << highest << " KiB after: " << during << '\n';
    return state.isEmpty() ? 1 : 0;
}
