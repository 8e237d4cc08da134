#pragma once

#include "ProxyThrottler.h"
#include "harbornet_export.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QString>

class NetworkAccessManager;
class ProxyChain;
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

public slots:
    void onMetaDataChanged();
    void onError(QNetworkReply::NetworkError aError);
    void onRequestFinished();
    void onProgressTimeout();

protected:
    void CloseSockets() override;

private:
    void onActivity();

    QNetworkReply* iReply = nullptr;
    QTimer* iProgressTimer = nullptr;
    QDateTime iLastActivity;
    QString iURL;
    NetworkAccessManager* iNetworkAccess = nullptr;
    bool iHeaderWritten = false;

    static double sTimeScale;
};
