#include "SimDeviceProcess.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>

#include <csignal>

QByteArray SimDeviceProcess::Reply::Header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

SimDeviceProcess::SimDeviceProcess(QObject* parent) : QObject(parent)
{
    iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&iProcess, &QProcess::readyReadStandardOutput, this, &SimDeviceProcess::onOutput);
}

SimDeviceProcess::~SimDeviceProcess()
{
    if (iProcess.state() != QProcess::NotRunning) {
        iProcess.terminate();
        if (!iProcess.waitForFinished(5000))
            iProcess.kill();
        iProcess.waitForFinished(5000);
    }
}

bool SimDeviceProcess::Start(const QStringList& arguments)
{
    iProcess.start(QStringLiteral(KESTROVA_SIM_DEVICE), arguments);
    if (!iProcess.waitForStarted(10000))
        return false;
    const QString relay = WaitForLine(QStringLiteral("listening relay "));
    const QString web = WaitForLine(QStringLiteral("listening web "));
    iRelayPort = quint16(relay.section(QLatin1Char(' '), 2).toUInt());
    iWebPort = quint16(web.section(QLatin1Char(' '), 2).toUInt());
    return iRelayPort != 0 && iWebPort != 0;
}

void SimDeviceProcess::onOutput()
{
    iPartial += iProcess.readAllStandardOutput();
    qsizetype newline;
    while ((newline = iPartial.indexOf('\n')) >= 0) {
        iLines.append(QString::fromUtf8(iPartial.left(newline)));
        iPartial.remove(0, newline + 1);
    }
}

QString SimDeviceProcess::WaitForLine(const QString& prefix, int from)
{
    QString found;
    // Whatever came is looked at below; a timeout leaves the line empty.
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = from; i < iLines.size(); ++i) {
                if (iLines[i].startsWith(prefix)) {
                    found = iLines[i];
                    return true;
                }
            }
            return iProcess.state() == QProcess::NotRunning;
        },
        60000);
    return found;
}

void SimDeviceProcess::Command(const QByteArray& line)
{
    iProcess.write(line + '\n');
}

void SimDeviceProcess::Signal(int number)
{
    ::kill(pid_t(iProcess.processId()), number);
}

int SimDeviceProcess::WaitForExit()
{
    if (!iProcess.waitForFinished(30000))
        return -1;
    return iProcess.exitStatus() == QProcess::NormalExit ? iProcess.exitCode() : -1;
}

SimDeviceProcess::Reply SimDeviceProcess::Request(const QByteArray& method, const QByteArray& target,
                                                  const QByteArray& body, int timeoutMs)
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(iWebPort).arg(QString::fromLatin1(target))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    if (timeoutMs > 0)
        request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = access.sendCustomRequest(request, method, body);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000))
        reply->abort();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.answered = result.status != 0;
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    delete reply;
    return result;
}
