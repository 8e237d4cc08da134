#pragma once

#include "InstallJob.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

class RelayFetch;
class RelayServer;

// What a session needs to know of the unit.
struct SessionSettings
{
    QString muid;
    QUrl jobService; // empty: no jobs
    bool rescue = false;
    QUrl rescueUrl;          // in rescue mode, the one file to fetch
    QString failJob;         // job id or the end of the job's URL
    QSet<QString> installed; // URLs installed before: reported done at once
    quint32 failCode = 20001;
    int installMs = 2000;
    qint64 breakAfter = 0; // see RelayFetch::SetBreakAfter
};

// One install session, started by a trigger: the unit asks the job service
// through the relay which jobs wait (peek, then downloads.xml), fetches each
// file, checks it against its ".md5" companion and installs it in steps.
class InstallSession : public QObject
{
    Q_OBJECT

public:
    InstallSession(quint64 id, const SessionSettings& settings, RelayServer* relay,
                   QObject* parent = nullptr);

    void Start();
    quint64 Id() const { return iId; }
    bool IsBusy() const { return iBusy; }
    // False while the session only asks the job service what waits, before
    // any job needs work.
    bool IsWorking() const;
    SessionReport Report() const;

    static constexpr int kInstallSteps = 10;

signals:
    void changed();
    void installed(const QString& url);
    void finished();

private:
    QUrl JobServiceUrl(const QString& leaf) const;
    RelayFetch* Fetch(const QUrl& url, bool keepBody);
    void onPeek();
    void onDownloads();
    void NextJob();
    void onFile();
    void onChecksum();
    void InstallStep();
    void FinishJob(quint32 code, const QString& text);
    void End(bool success);
    bool IsFailing(const InstallJob& job) const;
    InstallJob& Current() { return iJobs[iCurrent]; }
    int StepMs() const { return iSettings.installMs / kInstallSteps; }

    quint64 iId = 0;
    SessionSettings iSettings;
    QPointer<RelayServer> iRelay;
    QList<InstallJob> iJobs;
    qsizetype iCurrent = -1;
    int iStep = 0;
    QByteArray iFileMd5;
    QTimer iStepTimer;
    bool iBusy = false;
    bool iWorking = false;
    QString iResult;
};
