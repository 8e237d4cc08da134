#include "FileDownLoader.h"

#include "Logger.h"
#include "NetworkAccessManager.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

FileDownLoader::FileDownLoader(const NetworkAccessManager& manager, const QString& url,
                               const QString& filePath, QObject* parent)
    : ServerRequest(parent), iUrl(url), iFile(filePath), iManager(manager.Clone(this))
{
    SetAnswerKind(AnswerKind::Translation);
}

FileDownLoader::~FileDownLoader() = default;

QString FileDownLoader::FileName() const
{
    return iFile.fileName();
}

void FileDownLoader::SendRequestForFileDownload()
{
    SendRequest(*iManager, QUrl(iUrl), "application/octet-stream", "get", QByteArray(), true);
}

bool FileDownLoader::IsRedirect() const
{
    return iStatusCode == 301 || iStatusCode == 302 || iStatusCode == 307;
}

void FileDownLoader::onMetaDataChanged()
{
    ServerRequest::onMetaDataChanged();
    if (!iReply || iOpened || IsRedirect() || iStatusCode == kNotWritable)
        return;
    if (iStatusCode < 200 || iStatusCode >= 300)
        return; // an error page is not the file

    const QFileInfo target(iFile.fileName());
    if (target.isDir() || (target.exists() && !target.isWritable()) ||
        !iFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logger::LogWarning("FileDownLoader::onMetaDataChanged",
                           QStringLiteral("cannot write %1: %2").arg(iFile.fileName(), iFile.errorString()));
        iStatusCode = kNotWritable;
        QNetworkReply* reply = iReply;
        reply->abort(); // finishes the request
        return;
    }
    iOpened = true;
}

void FileDownLoader::onReadyRead()
{
    StopTimer();
    if (!iReply)
        return;
    const QByteArray chunk = iReply->readAll();
    if (chunk.isEmpty() || !CountBody(chunk.size()))
        return;
    ReportBytesRead(chunk.size());
    if (iOpened && !iWriteFailed && iFile.write(chunk) != chunk.size()) {
        Logger::LogWarning("FileDownLoader::onReadyRead",
                           QStringLiteral("cannot write %1: %2").arg(iFile.fileName(), iFile.errorString()));
        iWriteFailed = true;
    }
}

void FileDownLoader::Finish()
{
    const bool ok = iErrorCode == 0 && iStatusCode >= 200 && iStatusCode < 300 && iOpened && !iWriteFailed;
    if (ok && iFile.commit()) {
        iSucceeded = true;
        return;
    }
    if (iOpened)
        iFile.cancelWriting();
    if (ok || iWriteFailed) {
        iStatusCode = kNotWritable; // the data arrived but could not be stored
        return;
    }
    if (iStatusCode != kNotWritable)
        QFile::remove(iFile.fileName());
}

void FileDownLoader::onRequestFinished()
{
    if (iReply) {
        // The rest of the body, then the file.
        onReadyRead();
        if (iReply) // not given up on the last piece
            Finish();
    }
    ServerRequest::onRequestFinished();
}

void FileDownLoader::Abandon(int code, const QString& reason)
{
    iErrorCode = code;
    Finish();
    ServerRequest::Abandon(code, reason);
}

void FileDownLoader::onTimer()
{
    Finish();
    ServerRequest::onTimer();
}
