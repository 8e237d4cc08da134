// A program that drops administrator rights on start, then writes who it runs
// as, its environment and its arguments to the file named first.

#include "AdminRights.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (Platform::RestartWithoutAdministratorRights(argc, argv))
        return 0;
    if (argc < 2)
        return 2;
    QStringList lines;
    lines << QStringLiteral("uid=%1").arg(::getuid()) << QStringLiteral("euid=%1").arg(::geteuid())
          << QStringLiteral("gid=%1").arg(::getgid());
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        lines << QStringLiteral("env:%1=%2").arg(name, environment.value(name));
    for (int i = 2; i < argc; ++i)
        lines << QStringLiteral("arg=%1").arg(QString::fromLocal8Bit(argv[i]));
    // Written aside and renamed, so the reader never sees half a report.
    const QString report = QString::fromLocal8Bit(argv[1]);
    QFile file(report + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();
    return QFile::rename(file.fileName(), report) ? 0 : 4;
}
