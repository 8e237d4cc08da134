#pragma once

#include "ProxyChain.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <cstdio>

class DownloadFileCache;
class NetworkAccessManager;
class QTimer;

// One run of kestrova-fetch: drives a download cache on a folder until the job
// completes, fails or times out, reporting every cache signal as a line.
class FetchSession : public QObject
{
    Q_OBJECT

public:
    enum ExitCode
    {
        Complete = 0,
        DownloadError = 2,
        Interrupted = 3,
        DiskProblem = 4,
        Timeout = 5
    };

    struct Options
    {
        QString folder;
        QString muid = QStringLiteral("CLI");
        QUrl probe;
        // A manual proxy every request goes through (Direct: none).
        ProxyChain proxy;
        int timeoutSeconds = 600;
        QStringList urls;
    };

    explicit FetchSession(const Options& options, QObject* parent = nullptr);
    ~FetchSession() override;

    // Starts the job; the session ends with finished(exit code).
    void Start();
    // Stops the job on the user's request (Ctrl-C): the status file keeps
    // what has arrived, and the run ends as interrupted.
    void Cancel(const QString& reason);

signals:
    void finished(int exitCode);

private:
    void onSignal(const QString& text);
    void onProgress();
    void End(int code);
    bool FailedItems();
    QStringList ListedUrls();
    bool NothingToResume();
    void PrintLine(const QString& text);
    static QString Bytes(double bytes);

    Options iOptions;
    NetworkAccessManager* iAccess = nullptr;
    DownloadFileCache* iCache = nullptr;
    QTimer* iProgressTimer = nullptr;
    QTimer* iTimeout = nullptr;
    QElapsedTimer iClock;
    qint64 iLastBytes = 0;
    qint64 iLastMs = 0;
    double iRate = 0;
    bool iTerminal = false;
    bool iProgressShown = false;
    bool iEnded = false;
};
