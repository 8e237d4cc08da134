#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Asks a unit on a USB network link who it is: the "deviceid" of its greeting
// ("/sa/hello") is the MUID under which everything about the unit is kept.
// Its device manager greets it again once the relay stands; detection needs
// the MUID first, since a unit is taken up by its MUID.
class UnitGreeting : public QObject
{
    Q_OBJECT

public:
    // A unit answers in a few hundred bytes; anything far larger is not one.
    static constexpr qint64 kMaximumReply = 64 * 1024;
    static constexpr int kTimeoutMs = 5000;

    // Sends the request at once; finished() follows exactly once, unless the
    // greeting is deleted first.
    UnitGreeting(QNetworkAccessManager& manager, const QString& address, quint16 port,
                 QObject* parent = nullptr);
    ~UnitGreeting() override;

    const QString& Address() const { return iAddress; }

    static QUrl HelloUrl(const QString& address, quint16 port);
    // The MUID in upper case from a greeting's body; empty when the body is
    // no greeting or carries no well-formed device id (letters and digits).
    static QString MuidFromHello(const QByteArray& body);

signals:
    // muid is empty when the unit could not be asked; error says why.
    void finished(const QString& muid, const QString& error);

private:
    void onReadyRead();
    void onFinished();

    QString iAddress;
    QPointer<QNetworkReply> iReply;
    QByteArray iBody;
    bool iTooLarge = false;
};
