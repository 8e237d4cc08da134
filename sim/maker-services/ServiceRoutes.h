#pragma once

#include "ContentFiles.h"
#include "ErrorReportSink.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Scenario.h"

#include <QHash>

// The maker's services, one route each, answered from the scenario in effect:
// home page, web pages, configuration feed, menu icons, translation files,
// new-items count, job service (peek, downloads.xml), device-type names,
// traffic summary, application update with its signature, error reports;
// every other path is a content file of the root folder.
class ServiceRoutes
{
public:
    ServiceRoutes(const Scenario& scenario, ContentFiles& content, ErrorReportSink& reports);

    HttpResponse Handle(const HttpRequest& request);

    static QByteArray HttpDate(const QDateTime& time);
    static QDateTime ParseHttpDate(const QByteArray& text);

private:
    HttpResponse Feed(const HttpRequest& request) const;
    HttpResponse Icon(const QString& name) const;
    HttpResponse Translation(const HttpRequest& request, const QString& name);
    HttpResponse NewItems(const QString& muid) const;
    HttpResponse Jobs(const HttpRequest& request, const QString& rest) const;
    HttpResponse Peek(const HttpRequest& request, const QString& muid) const;
    HttpResponse Downloads(const QString& muid) const;
    // A storage unit's job result, as its manager tells it.
    HttpResponse JobResult(const HttpRequest& request, const QString& muid) const;
    HttpResponse DeviceType(const HttpRequest& request, const QString& rest) const;
    HttpResponse Traffic(const QString& rest) const;
    HttpResponse Update(const HttpRequest& request, const QString& name);
    HttpResponse Signature(const QString& installer);

    QString InstallerPath() const;
    QByteArray PeekETag(const QJsonObject& device) const;

    const Scenario& iScenario;
    ContentFiles& iContent;
    ErrorReportSink& iReports;
    QHash<QByteArray, QByteArray> iSignatures; // by the installer's ETag and the key
};
