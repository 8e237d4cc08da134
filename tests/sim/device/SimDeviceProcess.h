#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>

// kestrova-sim-device run by a test: its event lines, its two ports, its
// stdin commands, and plain HTTP requests to its web service.
class SimDeviceProcess : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool answered = false;

        QByteArray Header(const QByteArray& name) const;
    };

    explicit SimDeviceProcess(QObject* parent = nullptr);
    ~SimDeviceProcess() override;

    // Starts the unit and waits for both listening lines.
    bool Start(const QStringList& arguments);
    quint16 RelayPort() const { return iRelayPort; }
    quint16 WebPort() const { return iWebPort; }

    const QStringList& Lines() const { return iLines; }
    // Waits for a line that begins with the prefix, counting from line
    // `from`; returns it, or an empty string when none came.
    QString WaitForLine(const QString& prefix, int from = 0);
    void Command(const QByteArray& line);
    void Signal(int number);
    // Waits for the unit to end; its exit code, or -1 when it did not end.
    int WaitForExit();

    // One request to the web service, waited for; timeoutMs > 0 gives up
    // (answered false) when nothing came by then.
    Reply Request(const QByteArray& method, const QByteArray& target, const QByteArray& body = QByteArray(),
                  int timeoutMs = 0);

private:
    void onOutput();

    QProcess iProcess;
    QByteArray iPartial;
    QStringList iLines;
    quint16 iRelayPort = 0;
    quint16 iWebPort = 0;
};
