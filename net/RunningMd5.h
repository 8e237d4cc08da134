#pragma once

#include "harbornet_export.h"

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <mutex>
#include <thread>

// The MD5 of a file that arrives piece by piece, taken on a worker thread so
// that hashing runs beside the download instead of after it or in its way.
// The pieces are shared, not copied.
class HARBORNET_EXPORT RunningMd5
{
public:
    RunningMd5();
    ~RunningMd5();

    RunningMd5(const RunningMd5&) = delete;
    RunningMd5& operator=(const RunningMd5&) = delete;

    // Starts a new digest; whatever was added before is forgotten.
    void Restart();
    // Waits while more than kMaxPendingBytes wait for the worker: a download
    // faster than the hashing is held back instead of filling the memory.
    void Add(const QByteArray& piece);

    static constexpr qsizetype kMaxPendingBytes = 8 * 1024 * 1024;
    // Waits for the pieces handed so far and gives the digest in lower-case hex.
    QByteArray Finish();

private:
    void Work();

    std::mutex iMutex;
    std::condition_variable iChanged;
    QList<QByteArray> iPending;
    qsizetype iPendingBytes = 0;
    QByteArray iResult;
    quint64 iGeneration = 0;
    quint64 iFinishRequested = 0;
    quint64 iFinished = 0;
    bool iBusy = false;
    bool iQuit = false;
    std::thread iThread;
};
