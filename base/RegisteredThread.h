#pragma once

#include "harborbase_export.h"

#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>

// Base of every worker thread: a name, a process-wide list of live threads for
// diagnostics, and a cooperative interruption flag that the thread's loop polls.
class HARBORBASE_EXPORT RegisteredThread : public QThread
{
    Q_OBJECT

public:
    RegisteredThread(QObject* parent, const QString& name);
    // A thread still running here is asked to stop and waited for: destroying
    // a running QThread would abort the process.
    ~RegisteredThread() override;

    const QString& Name() const { return iName; }

    void SetInterrupted();
    bool IsInterrupted() const { return iInterrupted.load(std::memory_order_relaxed); }

    static void LogThreads();
    static QStringList ThreadNames();

private:
    QString iName;
    std::atomic<bool> iInterrupted{false};

    static QList<RegisteredThread*> iThreads;
    static QMutex iMutex;
};
