#pragma once

#include <QObject>

class QSocketNotifier;

// How a person or a test steers the running unit: one command a line on
// standard input, or a signal (SIGUSR1 toggles silent, SIGUSR2 drops the
// relay, SIGINT and SIGTERM quit). Signals are passed through a socket pair,
// so that nothing but a write happens in the handler.
class ControlInput : public QObject
{
    Q_OBJECT

public:
    explicit ControlInput(QObject* parent = nullptr);
    ~ControlInput() override;

signals:
    // "silent", "answer", "toggle-silent", "drop-relay", "refuse-relay",
    // "accept-relay", "flood N" or "quit".
    void command(const QString& name);

private:
    void onSignal();
    void onInput();

    QSocketNotifier* iSignalNotifier = nullptr;
    QSocketNotifier* iInputNotifier = nullptr;
    QByteArray iInput;
};
