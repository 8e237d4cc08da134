#pragma once

#include "PeerAddressRule.h"
#include "ProxyChain.h"
#include "ProxyThrottler.h"
#include "harbornet_export.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QString>

class NetworkAccessManager;
class QHostInfo;
class QTcpSocket;
class QTimer;

// A plain GET fetched with the program's own network access (so the user's
// proxy choice, including the system's configuration, applies) and streamed
// back to the client with its status line and headers.
class HARBORNET_EXPORT ProxyGetRequest : public ProxyThrottler
{
    Q_OBJECT

public:
    ProxyGetRequest(QTcpSocket* local, const QString& url, const ProxyChain& chainedProxy,
                    QObject* parent = nullptr);
    ~ProxyGetRequest() override;

    // Where the request may go; without one, only public addresses.
    void SetPeerRule(const PeerAddressRule& rule) { iRule = rule; }
    // Looks the host up and checks where it leads before anything is sent;
    // a direct request then goes to the very address that was checked.
    void Start();
    const QString& URL() const { return iURL; }

    // Test seam: the 60 s stall limit and its 1 s watch are multiplied by this
    // factor. 1 in the program.
    static void SetTimeScaleForTesting(double scale);

    static constexpr int kStallLimitMs = 60000;
    static constexpr int kProgressIntervalMs = 1000;
    static constexpr qint64 kReadBufferSize = 102400;

signals:
    void finished();
    void stalled();
    // The target leads where the rule does not let it (nothing was sent).
    void targetRefused(const QString& target);
    // The server could not be reached: no answer came.
    void unreachable(int status);

public slots:
    void onMetaDataChanged();
    void onError(QNetworkReply::NetworkError aError);
    void onRequestFinished();
    void onProgressTimeout();

protected:
    void CloseSockets() override;

private:
    void onActivity();
    void onLookedUp(const QHostInfo& info);
    // Whether the access manager would connect to the server itself (no
    // proxy in between).
    bool GoesDirect(const QUrl& url) const;
    void Fetch(const QUrl& url, const QByteArray& hostHeader);

    QNetworkReply* iReply = nullptr;
    QTimer* iProgressTimer = nullptr;
    QDateTime iLastActivity;
    QString iURL;
    NetworkAccessManager* iNetworkAccess = nullptr;
    ProxyChain iChain;
    PeerAddressRule iRule;
    int iLookupId = -1;
    bool iHeaderWritten = false;

    static double sTimeScale;
};
