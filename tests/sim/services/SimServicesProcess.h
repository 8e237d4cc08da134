#pragma once

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// kestrova-sim-services run as a child process, with its log collected and a
// plain HTTP client for its routes.
class SimServicesProcess
{
public:
    struct Answer
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QHash<QByteArray, QByteArray> headers;
    };

    SimServicesProcess()
    {
        QObject::connect(&iProcess, &QProcess::readyReadStandardOutput,
                         [this] { iLog += iProcess.readAllStandardOutput(); });
        iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        iManager.setProxy(QNetworkProxy::NoProxy);
    }
    ~SimServicesProcess() { Stop(); }

    // Starts the simulator and waits for its "listening PORT" line.
    bool Start(const QStringList& arguments)
    {
        iProcess.start(QStringLiteral(KESTROVA_SIM_SERVICES), arguments);
        if (!iProcess.waitForStarted())
            return false;
        while (!iLog.contains("listening ") && iProcess.waitForReadyRead(10000)) {
        }
        if (!iLog.contains("listening "))
            return false;
        const qsizetype at = iLog.indexOf("listening ") + 10;
        iPort = iLog.mid(at, iLog.indexOf('\n', at) - at).toUShort();
        return iPort != 0;
    }
    void Stop()
    {
        if (iProcess.state() == QProcess::NotRunning)
            return;
        iProcess.terminate();
        iProcess.waitForFinished();
    }
    void Signal(int number) const { ::kill(pid_t(iProcess.processId()), number); }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(iPort); }
    quint16 Port() const { return iPort; }
    // The log is read from a pipe as the event loop runs, so a line the
    // simulator wrote before an answer may arrive after it: wait for lines
    // (QTRY_*), don't expect them at once.
    const QByteArray& Log() const { return iLog; }
    // How often the log holds this whole line.
    int LogCount(const QByteArray& line) const { return int(('\n' + iLog).count('\n' + line + '\n')); }

    Answer Get(const QString& path, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        return Send("GET", path, QByteArray(), headers);
    }
    Answer Post(const QString& path, const QByteArray& body)
    {
        return Send("POST", path, body, {{"Content-Type", "application/json"}});
    }
    Answer Send(const QByteArray& method, const QString& path, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers)
    {
        QNetworkRequest request(QUrl(path.startsWith(QLatin1String("http")) ? path : Base() + path));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply* reply = iManager.sendCustomRequest(request, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Answer answer;
        if (!reply->isFinished() && !finished.wait(20000)) {
            reply->abort();
            answer.error = QNetworkReply::TimeoutError;
        }
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer.error == QNetworkReply::NoError)
            answer.error = reply->error();
        answer.body = reply->readAll();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return answer;
    }

private:
    QProcess iProcess;
    QByteArray iLog;
    quint16 iPort = 0;
    QNetworkAccessManager iManager;
};
