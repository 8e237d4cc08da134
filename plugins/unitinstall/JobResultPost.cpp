#include "JobResultPost.h"

#include "DeviceNamespace.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"

#include <QUrl>
#include <QXmlStreamWriter>

JobResultPost::JobResultPost(QObject* parent) : QObject(parent) {}

QUrl JobResultPost::Url(const QString& base, const QString& muid)
{
    QString text = base.trimmed();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    // The MUID is letters and digits only (checked by the caller), so it can't
    // change the path.
    return QUrl(text + muid.toUpper() + QStringLiteral("/jobresult?api=1.0"));
}

QByteArray JobResultPost::Document(const QString& muid, const UnitJob& job)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("jobresult"));
    writer.writeAttribute(QStringLiteral("xmlns"), DeviceNamespace::Uri(QStringLiteral("1.0")));
    writer.writeAttribute(QStringLiteral("deviceid"), muid.toUpper());
    writer.writeAttribute(QStringLiteral("id"), QString::number(job.iId));
    writer.writeAttribute(QStringLiteral("url"), job.iUrl);
    writer.writeAttribute(QStringLiteral("status"), UnitJob::IsSuccess(job.iStatusCode)
                                                        ? QStringLiteral("success")
                                                        : QStringLiteral("error"));
    writer.writeAttribute(QStringLiteral("statuscode"), QString::number(job.iStatusCode));
    writer.writeCharacters(job.iStatusText);
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

bool JobResultPost::Send(const NetworkAccessManager* access, const QString& base, const QString& muid,
                         const UnitJob& job, const QString& locale)
{
    static const char* const kTag = "JobResultPost::Send";
    if (!access || base.trimmed().isEmpty()) {
        Logger::LogWarning(kTag, QStringLiteral("No job service to tell the result of %1").arg(job.iUrl));
        return false;
    }
    QString resolved = base;
    resolved.replace(QLatin1String("%LOCALE%"), locale.toLower());
    const QUrl url = Url(resolved, muid);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        Logger::LogWarning(kTag, QStringLiteral("Job service address not usable: %1").arg(resolved));
        return false;
    }
    auto* request = new ServerRequest(this);
    request->SetTimeout(kTimeoutMs);
    request->AddHeader(QStringLiteral("Content-Type"), QStringLiteral("application/xml"));
    const QString what = QStringLiteral("%1 %2").arg(job.iStatusCode).arg(job.iUrl);
    connect(request, &ServerRequest::done, this, [this, request, what] {
        const bool accepted = request->ErrorCode() == 0 && request->StatusCode() / 100 == 2;
        Logger::LogInformation("JobResultPost::Send", QStringLiteral("Result %1 told: status %2, error %3")
                                                          .arg(what)
                                                          .arg(request->StatusCode())
                                                          .arg(request->ErrorCode()));
        request->deleteLater();
        emit sent(accepted);
    });
    request->SendRequest(*access, url, "application/xml", "post", Document(muid, job));
    return true;
}
