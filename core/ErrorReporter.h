#pragma once

#include "IErrorReporter.h"
#include "harborcore_export.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class NetworkAccessManager;

// Sends the errors that the logger writes to the maker's error-report
// service. Reports are fire-and-forget: the answers are not looked at. One
// report is out at a time; errors meanwhile wait (at most kMaximumWaiting),
// and are dropped when the report fails, so that a failing service (whose
// failure is itself an error) never starts a chain of reports. A report
// names no file or folder of this computer: file: addresses and absolute
// paths in the message are replaced by "<local>".
class HARBORCORE_EXPORT ErrorReporter : public QObject, public IErrorReporter
{
    Q_OBJECT

public:
    ErrorReporter(const NetworkAccessManager& manager, const QString& url, const QString& language,
                  const QString& applicationVersion, const QString& redirectServer, const QString& osFamily,
                  const QString& osNameVersion, QObject* parent = nullptr);
    ~ErrorReporter() override;

    void SetDeviceModel(const QString& muid);
    // May be called from any thread; the report is sent from this object's.
    void ReportError(const QString& id, const QString& message) override;

    static constexpr int kMaximumWaiting = 8;

    QByteArray BuildReport(const QString& id, const QString& message) const;
    static QString WithoutLocalNames(const QString& message);

signals:
    void reportSent();

public slots:
    void onDone();

private:
    Q_INVOKABLE void Send(const QString& id, const QString& message);

    NetworkAccessManager* iManager;
    QString iUrl;
    QString iLanguage;
    QString iApplicationVersion;
    QString iRedirectServer;
    QString iOsFamily;
    QString iOsNameVersion;
    QString iDeviceModel;
    bool iSending = false;
    QObject* iInFlight = nullptr;
    QList<QPair<QString, QString>> iWaiting;
};
