#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal delivered by the event loop, so
// that the program can stop cleanly instead of dying inside a handler.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool IsInstalled() const { return iInstalled; }

signals:
    void stopRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* iNotifier = nullptr;
    bool iInstalled = false;
};
