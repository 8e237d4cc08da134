#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTest>

// Helpers for tests that run kestrova-fetch as a child process against a
// server that lives in the test process.
namespace FetchProcess {

// Waits for the child while the server in this process keeps serving; true
// when it ended by itself within a minute.
inline bool Finish(QProcess& process)
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 60000)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
}

// The cacheLength the status file records for the item with this href, or -1.
inline qint64 RecordedCacheLength(const QString& statusFile, const QString& href)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression pattern(
        QStringLiteral("href=\"%1\"[^>]*cacheLength=\"(\\d+)\"").arg(QRegularExpression::escape(href)));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace FetchProcess
