#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// The simulated unit (kestrova-sim-device) run as a child process: it is
// started with the given options, its event lines are collected, and it can
// be steered through its control commands on stdin.
class SimUnitProcess : public QObject
{
    Q_OBJECT

public:
    explicit SimUnitProcess(QObject* parent = nullptr);
    ~SimUnitProcess() override;

    // Starts the unit and waits until both of its servers listen.
    bool Start(const QStringList& arguments, const QStringList& wrapper = {});
    void Stop();

    quint16 RelayPort() const { return iRelayPort; }
    quint16 WebPort() const { return iWebPort; }
    const QStringList& Events() const { return iEvents; }
    // How many event lines begin with prefix.
    int Count(const QString& prefix) const;
    bool HasEvent(const QString& prefix) const { return Count(prefix) > 0; }
    // One of silent, answer, drop-relay, refuse-relay, accept-relay.
    void Command(const QByteArray& command);
    QString Output() const { return iEvents.join(QLatin1Char('\n')); }

signals:
    void event(const QString& line);

private:
    void onReadyRead();

    QProcess iProcess;
    QByteArray iBuffer;
    QStringList iEvents;
    quint16 iRelayPort = 0;
    quint16 iWebPort = 0;
};
