#include "CardTools.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace CardTools {

QString Find(const QString& program)
{
    QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        path =
            QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

Run Execute(const QString& program, const QStringList& arguments, int timeLimitMs)
{
    Run run;
    const QString path = Find(program);
    if (path.isEmpty()) {
        run.output = program.toUtf8() + " not found";
        return run;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(path, arguments);
    if (!process.waitForFinished(timeLimitMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = program.toUtf8() + " did not finish";
        return run;
    }
    run.output = process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

qint64 SuperblockValue(const QString& image, const QString& field)
{
    const Run run = Execute(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), image});
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+)").arg(QRegularExpression::escape(field)),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLocal8Bit(run.output));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 RootInodeTableOffset(const QString& image)
{
    const Run run =
        Execute(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("imap <2>"), image});
    const auto match = QRegularExpression(QStringLiteral("located at block (\\d+)"))
                           .match(QString::fromLocal8Bit(run.output));
    const qint64 blockSize = SuperblockValue(image, QStringLiteral("Block size"));
    if (!match.hasMatch() || blockSize <= 0)
        return -1;
    return match.captured(1).toLongLong() * blockSize;
}

bool Overwrite(const QString& file, qint64 offset, qint64 count)
{
    QFile image(file);
    if (offset < 0 || !image.open(QIODevice::ReadWrite) || !image.seek(offset))
        return false;
    QByteArray junk(int(count), '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(0xA5 ^ (i * 31));
    return image.write(junk) == junk.size();
}

} // namespace CardTools
