#include "RegisteredThread.h"

#include "Logger.h"

QList<RegisteredThread*> RegisteredThread::iThreads;
QMutex RegisteredThread::iMutex;

RegisteredThread::RegisteredThread(QObject* parent, const QString& name) : QThread(parent), iName(name)
{
    QMutexLocker locker(&iMutex);
    iThreads.append(this);
}

RegisteredThread::~RegisteredThread()
{
    if (isRunning()) {
        Logger::LogWarning("RegisteredThread",
                           QStringLiteral("Thread: %1 destroyed while running").arg(iName));
        iInterrupted = true;
        requestInterruption();
        quit();
        wait();
    }
    QMutexLocker locker(&iMutex);
    iThreads.removeOne(this);
}

void RegisteredThread::SetInterrupted()
{
    Logger::LogInformation("RegisteredThread::SetInterrupted", iName);
    iInterrupted = true;
}

void RegisteredThread::LogThreads()
{
    QMutexLocker locker(&iMutex);
    for (const RegisteredThread* thread : std::as_const(iThreads)) {
        Logger::LogWarning(
            "RegisteredThread::LogThreads",
            QStringLiteral("Thread: %1, running: %2").arg(thread->iName).arg(thread->isRunning() ? 1 : 0));
    }
}

QStringList RegisteredThread::ThreadNames()
{
    QMutexLocker locker(&iMutex);
    QStringList names;
    for (const RegisteredThread* thread : std::as_const(iThreads))
        names << thread->iName;
    return names;
}
