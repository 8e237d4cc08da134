#include "UnitGreeting.h"

#include "UnitBroker.h"
#include "XmlGuard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

UnitGreeting::UnitGreeting(QNetworkAccessManager& manager, const QString& address, quint16 port,
                           QObject* parent)
    : QObject(parent), iAddress(address)
{
    QNetworkRequest request(HelloUrl(address, port));
    request.setTransferTimeout(kTimeoutMs);
    // The unit answers itself; a redirect would lead away from it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    iReply = manager.get(request);
    connect(iReply, &QNetworkReply::readyRead, this, &UnitGreeting::onReadyRead);
    connect(iReply, &QNetworkReply::finished, this, &UnitGreeting::onFinished);
}

UnitGreeting::~UnitGreeting()
{
    if (iReply) {
        iReply->disconnect(this);
        iReply->abort();
        iReply->deleteLater();
    }
}

QUrl UnitGreeting::HelloUrl(const QString& address, quint16 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address);
    url.setPort(port);
    url.setPath(QStringLiteral("/sa/hello"));
    return url;
}

QString UnitGreeting::MuidFromHello(const QByteArray& body)
{
    if (!XmlGuard::Admit(body))
        return QString();
    QXmlStreamReader reader(body);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("hello"))
        return {};
    // Checked before upper-casing: some letters outside ASCII turn into ASCII ones.
    const QString muid = reader.attributes().value(QLatin1String("deviceid")).toString();
    return UnitBroker::IsValidMUID(muid) ? muid.toUpper() : QString();
}

void UnitGreeting::onReadyRead()
{
    if (!iReply)
        return;
    iBody += iReply->readAll();
    if (iBody.size() > kMaximumReply) {
        iTooLarge = true;
        iReply->abort();
    }
}

void UnitGreeting::onFinished()
{
    if (!iReply)
        return;
    QNetworkReply* reply = iReply;
    iReply = nullptr;
    reply->deleteLater();
    if (!iTooLarge)
        iBody += reply->readAll();

    // Some units answer their greeting with an error status; what counts is
    // that the answer names the unit.
    const QString muid = iTooLarge ? QString() : MuidFromHello(iBody);
    QString error;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (iTooLarge)
        error = QStringLiteral("answer larger than %1 bytes").arg(kMaximumReply);
    else if (muid.isEmpty() && status == 0)
        error = reply->errorString();
    else if (muid.isEmpty())
        error = QStringLiteral("no device id in the answer (HTTP status %1)").arg(status);
    emit finished(muid, error);
}
