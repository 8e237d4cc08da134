#include "SimUnitProcess.h"

#include <QSignalSpy>
#include <QTest>

SimUnitProcess::SimUnitProcess(QObject* parent) : QObject(parent)
{
    iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&iProcess, &QProcess::readyReadStandardOutput, this, &SimUnitProcess::onReadyRead);
}

SimUnitProcess::~SimUnitProcess()
{
    Stop();
}

bool SimUnitProcess::Start(const QStringList& arguments, const QStringList& wrapper)
{
    if (wrapper.isEmpty()) {
        iProcess.start(QStringLiteral(KESTROVA_SIM_DEVICE), arguments);
    } else {
        iProcess.start(wrapper.first(),
                       wrapper.mid(1) + QStringList{QStringLiteral(KESTROVA_SIM_DEVICE)} + arguments);
    }
    if (!iProcess.waitForStarted(10000))
        return false;
    QSignalSpy finished(&iProcess, &QProcess::finished);
    for (int i = 0; i < 200 && (iRelayPort == 0 || iWebPort == 0) && finished.isEmpty(); ++i)
        QTest::qWait(50);
    return iRelayPort != 0 && iWebPort != 0;
}

void SimUnitProcess::Stop()
{
    if (iProcess.state() == QProcess::NotRunning)
        return;
    iProcess.terminate();
    if (!iProcess.waitForFinished(5000)) {
        iProcess.kill();
        iProcess.waitForFinished(5000);
    }
}

int SimUnitProcess::Count(const QString& prefix) const
{
    int count = 0;
    for (const QString& line : iEvents) {
        if (line.startsWith(prefix))
            ++count;
    }
    return count;
}

void SimUnitProcess::Command(const QByteArray& command)
{
    iProcess.write(command + '\n');
}

void SimUnitProcess::onReadyRead()
{
    iBuffer += iProcess.readAllStandardOutput();
    for (qsizetype end = iBuffer.indexOf('\n'); end >= 0; end = iBuffer.indexOf('\n')) {
        const QString line = QString::fromUtf8(iBuffer.left(end)).trimmed();
        iBuffer.remove(0, end + 1);
        if (line.startsWith(QLatin1String("listening relay ")))
            iRelayPort = static_cast<quint16>(line.section(QLatin1Char(' '), 2).toUInt());
        else if (line.startsWith(QLatin1String("listening web ")))
            iWebPort = static_cast<quint16>(line.section(QLatin1Char(' '), 2).toUInt());
        iEvents << line;
        emit event(line);
    }
}
