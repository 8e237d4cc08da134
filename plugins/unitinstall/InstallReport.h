#pragma once

#include "UnitJob.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct ProgressData;

// The job status and job progress documents of a unit that the program
// installs itself, in the form a unit on a USB network link gives them, so
// that the support manager, the tray and the browser page follow both kinds
// alike: waiting before a session, processing with its figure while one
// runs, then success or error; every job pending, in progress, success or
// error with its code, and its URL and text in its context.
class InstallReport
{
public:
    enum class Session
    {
        None,    // no trigger yet
        Waiting, // triggered; the cache still works on the unit's files
        Running,
        Done
    };

    explicit InstallReport(const QString& muid = QString());

    void SetMuid(const QString& muid) { iMuid = muid.toUpper(); }
    // A new session with these jobs (all pending).
    void Begin(const QList<UnitJob>& jobs, Session session);
    void SetSession(Session session) { iSession = session; }
    // A session that could not install at all (no download cache): it ends in error.
    void Fail(const QString& why)
    {
        iFailure = why;
        iSession = Session::Done;
    }
    const QString& Failure() const { return iFailure; }
    Session CurrentSession() const { return iSession; }
    quint64 SessionId() const { return iSessionId; }

    QList<UnitJob>& Jobs() { return iJobs; }
    const QList<UnitJob>& Jobs() const { return iJobs; }
    UnitJob* Job(quint32 id);

    // Every job finished; some of them failed.
    bool AllFinished() const;
    bool AnyFailed() const;
    // The session's figure, 0 to 10000: the mean of its jobs.
    int Progress() const;

    QByteArray ProgressDocument() const;
    QByteArray JobStatusDocument() const;

    // The job's context element: its URL, its name and the result's text.
    static QByteArray Context(const UnitJob& job);

private:
    ProgressData Data() const;

    QString iMuid;
    Session iSession = Session::None;
    quint64 iSessionId = 0;
    QList<UnitJob> iJobs;
    QString iFailure;
};
