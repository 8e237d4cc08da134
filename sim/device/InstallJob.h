#pragma once

#include <QList>
#include <QString>

// One job of an install session: a file fetched through the relay, checked
// and installed.
struct InstallJob
{
    enum class State
    {
        Pending,
        Started,
        Finished,
    };

    static constexpr quint32 kInstalled = 10000;
    static constexpr quint32 kChecksumMismatch = 20002;
    static constexpr quint32 kFetchFailed = 20003;

    quint32 id = 0;
    QString url;
    State state = State::Pending;
    quint32 code = 0;
    QString text = QStringLiteral("Waiting");
    qint64 startTime = 0; // seconds since 1970, 0 while not started
    qint64 endTime = 0;
    int progress = 0; // 0..10000
    int eta = 0;      // seconds

    bool Succeeded() const { return state == State::Finished && code >= 10000 && code <= 10099; }
    // The unit's own word for the state: "pending", "started" or "finished".
    QString StateWord() const;
    // The common job-status word: "pending", "in-progress", "success" or "error".
    QString StatusWord() const;
};

// What a unit reports about its sessions at one moment.
struct SessionReport
{
    quint64 sessionId = 0; // 0 before the first trigger
    bool busy = false;
    QString result; // empty while busy or before any session, else "success" or "error"
    int progress = 0;
    int eta = 0;
    QList<InstallJob> jobs;
};
