#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <signal.h>

// Runs the event loop until the condition holds or the time is up; tells
// which of the two.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A program of the road (the program itself or a simulated peer) as a child
// process whose output lines the test waits on.
class RoadProcess : public QObject
{
    Q_OBJECT

public:
    explicit RoadProcess(const QString& name) : iName(name)
    {
        iProcess.setProcessChannelMode(QProcess::MergedChannels);
        connect(&iProcess, &QProcess::readyReadStandardOutput, this,
                [this] { iOutput += QString::fromUtf8(iProcess.readAllStandardOutput()); });
    }

    ~RoadProcess() override
    {
        if (iProcess.state() != QProcess::NotRunning) {
            iProcess.kill();
            iProcess.waitForFinished(5000);
        }
    }

    bool Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        iProcess.setProcessEnvironment(environment);
        iProcess.start(program, arguments);
        return iProcess.waitForStarted(10000);
    }

    // The first capture of the pattern in a line of output, once it shows
    // (empty after the timeout).
    QString WaitFor(const QString& pattern, int timeoutMs = 20000)
    {
        const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                            QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        WaitUntil(
            [&] {
                match = expression.match(iOutput);
                return match.hasMatch() || iProcess.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return match.hasMatch() ? (match.lastCapturedIndex() > 0 ? match.captured(1) : match.captured(0))
                                : QString();
    }

    int Count(const QString& pattern) const
    {
        const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                            QRegularExpression::MultilineOption);
        int count = 0;
        for (auto it = expression.globalMatch(iOutput); it.hasNext(); it.next())
            ++count;
        return count;
    }

    // Asks the process to end as a user would and waits for it.
    bool Terminate(int* exitCode = nullptr)
    {
        iProcess.terminate();
        if (!WaitUntil([this] { return iProcess.state() == QProcess::NotRunning; }, 20000))
            return false;
        if (exitCode)
            *exitCode = iProcess.exitCode();
        return iProcess.exitStatus() == QProcess::NormalExit;
    }

    // Ends the process at once with SIGKILL, as a crash would, and waits for
    // it.
    bool Kill()
    {
        iProcess.kill();
        return iProcess.waitForFinished(20000);
    }

    // Sends a signal (SIGUSR1...) to the running process.
    bool Signal(int signalNumber)
    {
        return iProcess.state() == QProcess::Running &&
               ::kill(pid_t(iProcess.processId()), signalNumber) == 0;
    }

    // Writes one command line to the process's standard input.
    bool Command(const QByteArray& line)
    {
        return iProcess.write(line + '\n') == line.size() + 1 && iProcess.waitForBytesWritten(5000);
    }

    const QString& Output() const { return iOutput; }
    qint64 ProcessId() const { return iProcess.processId(); }
    QString Name() const { return iName; }

private:
    QString iName;
    QProcess iProcess;
    QString iOutput;
};
