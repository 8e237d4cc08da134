#pragma once

#include "harbornet_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

class NetworkAccessManager;
class QNetworkRequest;
class QTimer;

// One HTTP request to a server: set it up, SendRequest once, wait for done()
// and read the results. unresponsive() tells apart a server that did not
// answer at all (no sign of a response within the timeout, or a failure below
// the HTTP content level) from one that answered with an error.
class HARBORNET_EXPORT ServerRequest : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeout = 10000;
    // Redirect chains longer than this are not followed any further.
    static constexpr int kMaximumRedirects = 20;
    // The one CA a secure request trusts when the file is in the resources folder.
    static const char* const kTrustedRootCertificateFile;

    explicit ServerRequest(QObject* parent = nullptr);
    explicit ServerRequest(bool useCache, QObject* parent = nullptr);
    ~ServerRequest() override;

    void SetTimeout(int milliseconds) { iTimeout = milliseconds; }
    void SetLastModified(const QString& lastModified) { iLastModified = lastModified; }
    void AddHeader(const QString& name, const QString& value);

    // Null accept means "application/xml", null method "get". The method is
    // one of "get", "post" or "head", in lower case.
    void SendRequest(const NetworkAccessManager& manager, const QUrl& url, const char* accept = nullptr,
                     const char* method = nullptr, const QByteArray& body = QByteArray(),
                     bool followRedirects = true);

    int StatusCode() const { return iStatusCode; }
    int ErrorCode() const { return iErrorCode; }
    const QString& ErrorString() const { return iErrorString; }
    const QByteArray& Body() const { return iBody; }
    bool ResponseReceived() const { return iResponseReceived; }
    const QString& LastModified() const { return iLastModified; }
    QByteArray GetHeader(const char* name) const;

signals:
    void done();
    void unresponsive();

protected slots:
    virtual void onMetaDataChanged();
    virtual void onReadyRead();
    virtual void onError(QNetworkReply::NetworkError aError);
    virtual void onSSLError(const QList<QSslError>& aErrors);
    virtual void onRequestFinished();
    virtual void onTimer();

protected:
    // Called with every chunk of the body as it arrives; for progress.
    virtual void ReportBytesRead(qint64 count);

    qint64 ContentLength() const;
    void StartTimer();
    void StopTimer();

    QByteArray iBody;
    QMap<QByteArray, QByteArray> iHeaders;
    qint32 iStatusCode = 0;
    qint32 iErrorCode = 0;
    bool iResponseReceived = false;
    QNetworkReply* iReply = nullptr;

private:
    void SendTo(const NetworkAccessManager& manager, const QUrl& url);
    void ApplyTls(QNetworkRequest& request) const;
    void Detach(QNetworkReply* reply);
    bool FollowRedirect();
    // Where a server's redirect may lead: back to the same host and port, to
    // a configured service or to a public address (PeerAddressRule); a name
    // is looked up and its addresses checked before it is followed.
    enum class RedirectTarget
    {
        Allowed,
        Refused,
        LookUp,
    };
    static RedirectTarget CheckRedirectTarget(const QUrl& from, const QUrl& target);
    static bool AddressesAllowed(const QUrl& target, const QList<QHostAddress>& addresses);

    bool iUseCache = false;
    QTimer* iTimer = nullptr;
    QByteArray iAccept;
    QByteArray iRequestMethod;
    QByteArray iRequestBody;
    QString iLastModified;
    QString iErrorString;
    qint32 iTimeout = kDefaultTimeout;
    QMap<QByteArray, QByteArray> iRequestHeaders;
    QDateTime iRequestTime;
    bool iFollowRedirects = false;
    int iRedirects = 0;
};
