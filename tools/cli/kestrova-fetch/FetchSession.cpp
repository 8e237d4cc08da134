#include "FetchSession.h"

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "NetworkAccessManager.h"

#include <QTimer>

#include <unistd.h>

namespace {

constexpr int kProgressIntervalMs = 500;

} // namespace

FetchSession::FetchSession(const Options& options, QObject* parent)
    : QObject(parent), iOptions(options), iTerminal(isatty(STDOUT_FILENO) == 1)
{
    iAccess = new NetworkAccessManager(this);
    iAccess->SetChainedProxy(iOptions.proxy);
    iCache = new DownloadFileCache(*iAccess, iOptions.folder, this);
    if (iOptions.probe.isValid() && !iOptions.probe.isEmpty())
        iCache->SetConnectivityCheckUrl(iOptions.probe);

    connect(iCache, &DownloadFileCache::started, this, [this] { onSignal(QStringLiteral("started")); });
    connect(iCache, &DownloadFileCache::complete, this, [this] {
        onSignal(QStringLiteral("complete"));
        End(FailedItems() ? DownloadError : Complete);
    });
    connect(iCache, &DownloadFileCache::paused, this, [this] { onSignal(QStringLiteral("paused")); });
    connect(iCache, &DownloadFileCache::interrupted, this, [this] {
        onSignal(QStringLiteral("interrupted"));
        End(Interrupted);
    });
    connect(iCache, &DownloadFileCache::downloadError, this, [this](const QString& url) {
        onSignal(QStringLiteral("downloadError ") + url);
        // Why, on the line after: an untrusted certificate and a refused
        // connection must not look alike.
        const CachedItem* item = iCache->GetCachedItem(url);
        const QString reason = item && !item->ErrorString().isEmpty() ? item->ErrorString()
                                                                      : QStringLiteral("no answer recorded");
        PrintLine(QStringLiteral("error: ") + reason);
        Logger::LogWarning("kestrova-fetch", QStringLiteral("Download error for %1: %2").arg(url, reason));
        End(DownloadError);
    });
    connect(iCache, &DownloadFileCache::freeUpDiskSpace, this, [this] {
        onSignal(QStringLiteral("freeUpDiskSpace"));
        End(DiskProblem);
    });
    connect(iCache, &DownloadFileCache::cacheWriteError, this, [this] {
        onSignal(QStringLiteral("cacheWriteError"));
        End(DiskProblem);
    });

    iProgressTimer = new QTimer(this);
    iProgressTimer->setInterval(kProgressIntervalMs);
    connect(iProgressTimer, &QTimer::timeout, this, &FetchSession::onProgress);

    iTimeout = new QTimer(this);
    iTimeout->setSingleShot(true);
    connect(iTimeout, &QTimer::timeout, this, [this] {
        PrintLine(QStringLiteral("timeout after %1 s").arg(iOptions.timeoutSeconds));
        End(Timeout);
    });
}

FetchSession::~FetchSession() = default;

void FetchSession::Start()
{
    iClock.start();
    iTimeout->start(qMax(1, iOptions.timeoutSeconds) * 1000);
    if (iTerminal)
        iProgressTimer->start();

    if (!iOptions.urls.isEmpty()) {
        iCache->StartCache(iOptions.urls, iOptions.muid);
    } else if (NothingToResume()) {
        PrintLine(QStringLiteral("nothing to download"));
        End(Complete);
        return;
    } else {
        // Every file the status file lists is started again, also the ones
        // that have no byte on disk yet or are still to be checked.
        iCache->StartCache(ListedUrls(), iOptions.muid);
    }

    // Every file already had its final answer and nothing was started.
    if (!iEnded && !iCache->IsBusy() && iCache->IsComplete())
        End(FailedItems() ? DownloadError : Complete);
}

QStringList FetchSession::ListedUrls()
{
    QStringList urls;
    for (const CachedItem* item : iCache->GetCachedItems()) {
        if (!DownloadFileCache::IsMd5File(item->URL()))
            urls << item->URL();
    }
    return urls;
}

// Every listed file is whole and checked (or had no checksum to match).
bool FetchSession::NothingToResume()
{
    for (const CachedItem* item : iCache->GetCachedItems()) {
        if (DownloadFileCache::IsMd5File(item->URL()))
            continue;
        if (!item->IsComplete() || item->StatusCode() != 200)
            return false;
        const CachedItem* md5 = iCache->GetCachedItem(DownloadFileCache::GetMd5FileUrl(item->URL()));
        if (!item->Md5Validated() && md5 && md5->StatusCode() != 404)
            return false;
    }
    return true;
}

// The job is complete when every item has its final answer; an answer other
// than the whole file (404, 500 after failed checks...) is a failed download.
bool FetchSession::FailedItems()
{
    bool failed = false;
    for (CachedItem* item : iCache->GetCachedItems()) {
        if (DownloadFileCache::IsMd5File(item->URL()) || item->StatusCode() == 200)
            continue;
        if (!iOptions.urls.isEmpty() && !iOptions.urls.contains(item->URL()))
            continue;
        PrintLine(QStringLiteral("failed: %1 status %2").arg(item->URL()).arg(item->StatusCode()));
        failed = true;
    }
    return failed;
}

void FetchSession::Cancel(const QString& reason)
{
    PrintLine(reason);
    End(Interrupted);
}

void FetchSession::onSignal(const QString& text)
{
    PrintLine(QStringLiteral("signal: ") + text);
}

void FetchSession::PrintLine(const QString& text)
{
    if (iProgressShown) {
        std::fputs("\r\033[K", stdout);
        iProgressShown = false;
    }
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString FetchSession::Bytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

void FetchSession::onProgress()
{
    const CacheReport report = iCache->GetReport();
    const qint64 now = iClock.elapsed();
    if (now > iLastMs) {
        const double instant =
            (report.cacheLength - iLastBytes) * 1000.0 / static_cast<double>(now - iLastMs);
        iRate = iRate <= 0 ? instant : 0.7 * iRate + 0.3 * instant;
    }
    iLastBytes = report.cacheLength;
    iLastMs = now;

    QString eta = QStringLiteral("--");
    if (iRate > 1 && report.contentLength > report.cacheLength) {
        const qint64 seconds = static_cast<qint64>((report.contentLength - report.cacheLength) / iRate);
        eta = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    const QString line =
        QStringLiteral("%1 / %2  %3/s  eta %4  (%5.%6%)")
            .arg(Bytes(static_cast<double>(report.cacheLength)),
                 Bytes(static_cast<double>(report.contentLength)), Bytes(qMax(0.0, iRate)), eta)
            .arg(report.progress / 100)
            .arg(report.progress % 100, 2, 10, QLatin1Char('0'));
    std::fputs("\r\033[K", stdout);
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    iProgressShown = true;
}

void FetchSession::End(int code)
{
    if (iEnded)
        return;
    iEnded = true;
    iProgressTimer->stop();
    iTimeout->stop();
    if (code != Complete)
        iCache->Stop();
    if (iProgressShown) {
        std::fputs("\r\033[K", stdout);
        iProgressShown = false;
    }
    std::fputs(iCache->GetJobStatus(iOptions.muid).constData(), stdout);
    std::fflush(stdout);
    // Let the signal that ended the run return before the loop stops.
    QTimer::singleShot(0, this, [this, code] { emit finished(code); });
}
