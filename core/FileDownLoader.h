#pragma once

#include "ServerRequest.h"
#include "harborcore_export.h"

#include <QSaveFile>
#include <QString>

class NetworkAccessManager;

// Downloads one URL straight into a file. The file appears only once the
// download is complete; a failed download leaves no file at the target, and
// a target that can't be written gives the status code 406.
class HARBORCORE_EXPORT FileDownLoader : public ServerRequest
{
    Q_OBJECT

public:
    static constexpr int kNotWritable = 406;

    FileDownLoader(const NetworkAccessManager& manager, const QString& url, const QString& filePath,
                   QObject* parent = nullptr);
    ~FileDownLoader() override;

    QString FileName() const;
    const QString& Url() const { return iUrl; }
    void SendRequestForFileDownload();
    // The file was written whole.
    bool Succeeded() const { return iSucceeded; }

protected slots:
    void onMetaDataChanged() override;
    void onReadyRead() override;
    void onRequestFinished() override;
    void onTimer() override;

protected:
    void Abandon(int code, const QString& reason) override;

private:
    bool IsRedirect() const;
    void Finish();

    QString iUrl;
    QSaveFile iFile;
    NetworkAccessManager* iManager;
    bool iOpened = false;
    bool iWriteFailed = false;
    bool iSucceeded = false;
};
