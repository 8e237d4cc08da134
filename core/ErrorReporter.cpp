#include "ErrorReporter.h"

#include "NetworkAccessManager.h"
#include "ServerRequest.h"

#include <QThread>
#include <QUrl>
#include <QXmlStreamWriter>

namespace {

const char* const kBrimletVersion = "10.0";

} // namespace

ErrorReporter::ErrorReporter(const NetworkAccessManager& manager, const QString& url, const QString& language,
                             const QString& applicationVersion, const QString& redirectServer,
                             const QString& osFamily, const QString& osNameVersion, QObject* parent)
    : QObject(parent), iManager(manager.Clone(this)), iUrl(url), iLanguage(language),
      iApplicationVersion(applicationVersion), iRedirectServer(redirectServer), iOsFamily(osFamily),
      iOsNameVersion(osNameVersion)
{
}

ErrorReporter::~ErrorReporter() = default;

void ErrorReporter::SetDeviceModel(const QString& muid)
{
    iDeviceModel = muid;
}

QByteArray ErrorReporter::BuildReport(const QString& id, const QString& message) const
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jserror"));
    writer.writeTextElement(QStringLiteral("id"), id);
    writer.writeTextElement(QStringLiteral("message"), message);
    writer.writeStartElement(QStringLiteral("environment"));
    writer.writeTextElement(QStringLiteral("appversion"), iApplicationVersion);
    writer.writeTextElement(QStringLiteral("language"), iLanguage);
    writer.writeTextElement(QStringLiteral("redirectserver"), iRedirectServer);
    writer.writeEmptyElement(QStringLiteral("device"));
    writer.writeAttribute(QStringLiteral("model"), iDeviceModel);
    writer.writeAttribute(QStringLiteral("brimletversion"), QString::fromLatin1(kBrimletVersion));
    writer.writeEmptyElement(QStringLiteral("os"));
    writer.writeAttribute(QStringLiteral("family"), iOsFamily);
    writer.writeAttribute(QStringLiteral("nameversion"), iOsNameVersion);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

void ErrorReporter::ReportError(const QString& id, const QString& message)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "Send", Qt::QueuedConnection, Q_ARG(QString, id),
                                  Q_ARG(QString, message));
        return;
    }
    Send(id, message);
}

void ErrorReporter::Send(const QString& id, const QString& message)
{
    // An error logged while a report is being sent is not reported again.
    if (iSending || iUrl.isEmpty())
        return;
    iSending = true;
    auto* request = new ServerRequest(this);
    connect(request, &ServerRequest::done, this, &ErrorReporter::onDone);
    request->AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
    request->SendRequest(*iManager, QUrl(iUrl), nullptr, "post", BuildReport(id, message), true);
    iSending = false;
}

void ErrorReporter::onDone()
{
    if (auto* request = qobject_cast<ServerRequest*>(sender())) {
        request->disconnect(this);
        request->deleteLater();
    }
    emit reportSent();
}
