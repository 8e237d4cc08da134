#pragma once

#include <QObject>

// Turns the system's requests to end the program (SIGINT and SIGTERM on
// Linux, the console's close events on Windows) into one Qt signal on the
// main thread, so that the program can stop as its Exit command does.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers; false when that failed (the defaults stay).
    bool Install();

signals:
    void stopRequested(int signal);

private:
    class Private;
    Private* d;
};
