#include "ShowWebPageByURLThread.h"

#include "Logger.h"
#include "UrlOpener.h"

ShowWebPageByURLThread::ShowWebPageByURLThread(const QUrl& url, QObject* parent)
    : RegisteredThread(parent, QStringLiteral("ShowWebPageByURLThread")), iUrl(url)
{
}

void ShowWebPageByURLThread::run()
{
    Logger::LogInformation("ShowWebPageByURLThread::run", QStringLiteral("URL: %1").arg(iUrl.toString()));
    if (!Platform::OpenUrl(iUrl))
        Logger::LogWarning("ShowWebPageByURLThread::run",
                           QStringLiteral("No browser took %1").arg(iUrl.toString()));
}
