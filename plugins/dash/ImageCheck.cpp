#include "ImageCheck.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

constexpr qint64 kMaxOutput = 8 * 1024;

} // namespace

QString ImageCheck::CheckerPath()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("e2fsck"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("e2fsck"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

const char* ImageCheck::VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Clean:
        return "clean";
    case Verdict::Damaged:
        return "damaged";
    case Verdict::Unchecked:
        break;
    }
    return "unchecked";
}

ImageCheck::Result ImageCheck::Run(const QString& imagePath, int timeLimitMs,
                                   const std::function<bool()>& stop)
{
    Result result;
    const QString checker = CheckerPath();
    if (checker.isEmpty()) {
        result.output = QStringLiteral("e2fsck not found");
        return result;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // The machine's own e2fsck.conf must not change what the check means.
    environment.insert(QStringLiteral("E2FSCK_CONFIG"), QStringLiteral("/dev/null"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // -f: check even a file system marked clean; -n: open it read-only and
    // answer "no" to every question, so the image is never changed.
    process.start(checker, {QStringLiteral("-f"), QStringLiteral("-n"), imagePath});
    if (!process.waitForStarted(30000)) {
        result.output = process.errorString();
        return result;
    }
    QByteArray output;
    QDeadlineTimer deadline(timeLimitMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired() && !(stop && stop())) {
        process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        output += process.readAll();
        if (output.size() > kMaxOutput)
            output = output.right(kMaxOutput);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        result.output = deadline.hasExpired() ? QStringLiteral("e2fsck ran out of time")
                                              : QStringLiteral("e2fsck was stopped");
        return result;
    }
    output += process.readAll();
    result.output = QString::fromLocal8Bit(output.right(kMaxOutput)).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    // 0: no errors. With -n nothing is ever corrected, so any error shows as 4;
    // 8 means it found no file system it could read.
    result.verdict = result.exitCode == 0 ? Verdict::Clean : Verdict::Damaged;
    if (result.exitCode & 16 || result.exitCode & 32)
        result.verdict = Verdict::Unchecked; // usage error or cancelled
    return result;
}
