#pragma once

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

// The simulated maker services, run as the separate program they are, on a
// scenario the test writes. Every request they serve is kept in Requests().
class SimulatedServices
{
public:
    SimulatedServices() = default;
    ~SimulatedServices() { Stop(); }

    bool Start(const QString& scenarioPath)
    {
        QObject::connect(&iProcess, &QProcess::readyReadStandardOutput, [this] { ReadLines(); });
        iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        iProcess.start(QStringLiteral(KESTROVA_SIM_SERVICES), {QStringLiteral("--scenario"), scenarioPath});
        if (!iProcess.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([this] { return iPort != 0 || iProcess.state() == QProcess::NotRunning; },
                               10000) &&
               iPort != 0;
    }

    void Stop()
    {
        if (iProcess.state() == QProcess::NotRunning)
            return;
        iProcess.terminate();
        if (!iProcess.waitForFinished(5000))
            iProcess.kill();
        iProcess.waitForFinished(5000);
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(iPort); }
    const QStringList& Requests() const { return iRequests; }
    int CountRequests(const QString& prefix) const
    {
        int count = 0;
        for (const QString& line : iRequests)
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    // POST to the control interface; true on 200.
    bool Control(const QString& path, const QJsonObject& body = QJsonObject())
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(Base() + QStringLiteral("/_control/") + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        delete reply;
        return ok;
    }

private:
    void ReadLines()
    {
        while (iProcess.canReadLine()) {
            const QString line = QString::fromUtf8(iProcess.readLine()).trimmed();
            if (line.startsWith(QLatin1String("listening ")))
                iPort = line.mid(10).toUShort();
            else
                iRequests << line;
        }
    }

    QProcess iProcess;
    quint16 iPort = 0;
    QStringList iRequests;
};
