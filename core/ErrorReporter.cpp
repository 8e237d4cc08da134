#include "ErrorReporter.h"

#include "NetworkAccessManager.h"
#include "ServerRequest.h"

#include <QRegularExpression>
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
    writer.writeTextElement(QStringLiteral("message"), WithoutLocalNames(message));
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

QString ErrorReporter::WithoutLocalNames(const QString& message)
{
    // file: addresses, and paths that begin with "/" or "~/" where no
    // address or word runs on (so "http://host/a" keeps its path); a comma,
    // colon or full stop at the end is the sentence's.
    static const QRegularExpression kLocal(
        QStringLiteral(
            R"((?:\bfile:(?:[^\s"'<>]*[^\s"'<>,;:.)])?)|(?:(?<![\w.:/\]\-~%@])~?/[^\s"'<>]*[^\s"'<>,;:.)]))"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = message;
    text.replace(kLocal, QStringLiteral("<local>"));
    return text;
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
    if (iInFlight) {
        if (iWaiting.size() < kMaximumWaiting)
            iWaiting.append({id, message});
        return;
    }
    iSending = true;
    auto* request = new ServerRequest(this);
    iInFlight = request;
    request->SetAnswerKind(AnswerKind::ErrorReport);
    connect(request, &ServerRequest::done, this, &ErrorReporter::onDone);
    request->AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
    request->SendRequest(*iManager, QUrl(iUrl), nullptr, "post", BuildReport(id, message), true);
    iSending = false;
}

void ErrorReporter::onDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    bool failed = false;
    if (request) {
        failed = request->ErrorCode() != 0;
        request->disconnect(this);
        request->deleteLater();
        if (request == iInFlight)
            iInFlight = nullptr;
    }
    emit reportSent();
    if (failed)
        iWaiting.clear();
    else if (!iInFlight && !iWaiting.isEmpty()) {
        const QPair<QString, QString> next = iWaiting.takeFirst();
        Send(next.first, next.second);
    }
}
