#pragma once

#include "AnswerLimits.h"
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

#include <functional>

class NetworkAccessManager;
class QHostInfo;
class QNetworkRequest;
class QTimer;

// One HTTP request to a server: set it up, SendRequest once, wait for done()
// and read the results. unresponsive() tells apart a server that did not
// answer at all (no sign of a response within the timeout, or a failure below
// the HTTP content level) from one that answered with an error.
// Every answer is bounded by its kind's AnswerLimit: a body past the cap (by
// its Content-Length or as it arrives), a pause between two pieces longer
// than the idle deadline or an answer that takes longer than the whole
// deadline ends the request with a logged error, as a network failure:
// ProtocolFailure for the size, TimeoutError for the time, status 0, and
// unresponsive().
// Only http and https addresses are fetched.
// A redirect to a name that none of the configured services has is looked
// up and checked first; when the request goes straight to the server (no
// proxy in between) it is then sent to the address that was checked, with
// the original Host header, and for https with the certificate checked
// against the original name, which the handshake names too (SNI). Logs and
// error texts name the original address.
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
    // Both set before SendRequest; the default is AnswerKind::Default.
    void SetAnswerKind(AnswerKind kind);
    void SetAnswerLimit(const AnswerLimit& limit) { iLimit = limit; }
    const AnswerLimit& Limit() const { return iLimit; }
    // Test seam: a factor for the idle and whole deadlines (not the cap).
    static void SetTimeScaleForTesting(double scale);
    static bool IsWebAddress(const QUrl& url);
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
    // Looks up the name of a redirect target before it is followed (the
    // system's resolver); done is called unless the request is gone.
    virtual void LookUpRedirectHost(const QString& name, const std::function<void(const QHostInfo&)>& done);

    qint64 ContentLength() const;
    // Counts body bytes against the cap; false when the request was given up.
    // A subclass that reads the body itself calls it for every piece.
    bool CountBody(qint64 count);
    // Ends the request as a network failure with the given code; logged.
    virtual void Abandon(int code, const QString& reason);
    void StartTimer();
    void StopTimer();

    QByteArray iBody;
    QMap<QByteArray, QByteArray> iHeaders;
    qint32 iStatusCode = 0;
    qint32 iErrorCode = 0;
    bool iResponseReceived = false;
    QNetworkReply* iReply = nullptr;

private:
    // One request of the chain; checked is the address url's host was
    // checked at, null for a request by name.
    void Start(const NetworkAccessManager& manager, const QUrl& url, const QHostAddress& checked);
    void SendTo(const NetworkAccessManager& manager, const QUrl& url, const QHostAddress& checked);
    // The reply's error text, naming the address as it was asked for.
    QString ReplyErrorString() const;
    // Ends a redirect that is not followed after its look-up; unresponsive()
    // too unless the server is taken to have answered.
    void EndRedirect(int code, const QString& reason, bool answered);
    void ApplyTls(QNetworkRequest& request) const;
    void Detach(QNetworkReply* reply);
    bool FollowRedirect();
    void StartDeadlines();
    void RestartIdle();
    void StopDeadlines();
    static int Scaled(int milliseconds);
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
    static bool SameServer(const QUrl& from, const QUrl& target);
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
    AnswerLimit iLimit = AnswerLimits::For(AnswerKind::Default);
    const char* iKindName = AnswerLimits::Name(AnswerKind::Default);
    qint64 iBodyBytes = 0;
    // The address of the current request as asked for (never the address
    // it was sent to), and that address when it was sent to a checked one.
    QUrl iUrl;
    QHostAddress iAddress;
    QTimer* iIdleTimer = nullptr;
    QTimer* iDeadlineTimer = nullptr;
    static double sTimeScale;
};
