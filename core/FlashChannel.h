#pragma once

#include "DeviceNav.h"
#include "FlashMessage.h"
#include "FlashServer.h"
#include "UnitBroker.h"
#include "harborcore_export.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class FlashConnection;
class TestPort;
class QXmlStreamWriter;

// The browser link channel: the protocol on top of the framed connections.
// It answers the page's requests, turns its commands into signals for the
// support manager and the device manager, and pushes device state, job
// reports, association and login-token results back to the page.
class HARBORCORE_EXPORT FlashChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultProtocolPort = 4000;
    // The fixed id of the answer to a handshake.
    static constexpr quint32 kHandshakeId = 0x10000;

    explicit FlashChannel(QObject* parent = nullptr);
    ~FlashChannel() override;

    // Tests the port, then listens on it on the loopback address only; the
    // outcome is reported by testDone. Port 0 listens on any free port.
    void Listen(quint16 port);
    void Stop();
    bool IsListening() const;
    void AcceptConnections();
    bool IsBrowserConnected() const;
    quint16 ProtocolPort() const;
    void SetApplicationVersion(const QString& version);

    // Copies an XML fragment (elements, attributes in their order and text)
    // into the document being written. Comments, processing instructions and
    // document types are skipped; copying stops at the first parse error and
    // what was written until then stays.
    static void AddFragmentXML(QXmlStreamWriter& writer, const QString& fragment);

signals:
    void browserConnected();
    void browserDisconnected();
    void trigger();
    void refreshNewItems();
    void statusStart(int interval);
    void statusStop();
    void progressStart(int interval);
    void progressStop();
    void downloadsPause();
    void downloadsResume();
    void testDone(quint16 port);
    void deviceAssociate(QString userId);
    void authenticationSubstitutionTokenRequest(QByteArray request);
    void accountSelected(QString muid);

public slots:
    void onMessageReceived(FlashConnection& connection, const FlashMessage& message);
    void onBrowserConnected();
    void onBrowserDisconnected();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onStatus(QByteArray status);
    void onSendStatus(FlashConnection& connection, QByteArray status, quint32 id);
    void onTestPortDone(bool isFree);
    void onDeviceStateChanged(DeviceNav device);
    void onDeviceAssociation(bool success);
    void onAuthenticationSubstitutionTokenResponse(int statusCode, QByteArray response);

private:
    void Reply(FlashConnection& connection, const char* type, quint32 id,
               const QByteArray& content = QByteArray());
    void OnSubscription(FlashConnection& connection, const FlashMessage& message, bool progress);
    void OnTokenRequest(const FlashMessage& message);
    FlashMessage DeviceMessage() const;
    static QString Namespace();

    quint16 iProtocolPort = kDefaultProtocolPort;
    FlashServer iServer;
    bool iBrowserConnected = false;
    DeviceNav iDevice;
    QString iApplicationVersion;
    // The port test under way; a newer Listen gives up an older test.
    QPointer<TestPort> iPortTest;
};
