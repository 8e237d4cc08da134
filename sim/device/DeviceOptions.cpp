#include "DeviceOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

bool ReadPort(const QString& text, quint16& port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    port = quint16(value);
    return ok && value <= 65535;
}

bool ReadUrl(const QString& text, QUrl& url)
{
    url = QUrl(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty();
}

} // namespace

bool DeviceOptions::Parse(const QStringList& arguments, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated unit on a USB network link: relay server and device web service."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Local address to listen on."),
                                        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption relayOption(QStringLiteral("relay-port"),
                                         QStringLiteral("Relay server port (0: any free port)."),
                                         QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption webOption(QStringLiteral("web-port"),
                                       QStringLiteral("Web service port (0: any free port)."),
                                       QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption muidOption(QStringLiteral("muid"), QStringLiteral("The unit's MUID."),
                                        QStringLiteral("MUID"), muid);
    const QCommandLineOption apiOption(QStringLiteral("api"), QStringLiteral("API level, 1 or 2."),
                                       QStringLiteral("LEVEL"), QStringLiteral("2"));
    const QCommandLineOption namespaceOption(QStringLiteral("namespace-base"),
                                             QStringLiteral("Device-namespace base URI."),
                                             QStringLiteral("URI"), namespaceBase);
    const QCommandLineOption rescueOption(QStringLiteral("rescue"), QStringLiteral("Start in rescue mode."));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QStringLiteral("Job service base URL."),
                                        QStringLiteral("URL"));
    const QCommandLineOption rescueUrlOption(QStringLiteral("rescue-url"),
                                             QStringLiteral("In rescue mode, the one URL a trigger fetches."),
                                             QStringLiteral("URL"));
    const QCommandLineOption failOption(QStringLiteral("fail-job"),
                                        QStringLiteral("Job to fail: its position (1, 2, ...) or file name."),
                                        QStringLiteral("WHICH"));
    const QCommandLineOption failCodeOption(QStringLiteral("fail-code"),
                                            QStringLiteral("Job status code of the failing job."),
                                            QStringLiteral("CODE"), QStringLiteral("20001"));
    const QCommandLineOption installOption(QStringLiteral("install-ms"),
                                           QStringLiteral("Simulated install time per job."),
                                           QStringLiteral("MS"), QStringLiteral("2000"));
    const QCommandLineOption reinstallOption(QStringLiteral("reinstall"),
                                             QStringLiteral("Install every job again on every trigger."));
    const QCommandLineOption breakOption(
        QStringLiteral("break-after"),
        QStringLiteral("Ask for each file with HEAD, drop its GET after BYTES and resume with a range."),
        QStringLiteral("BYTES"), QStringLiteral("0"));
    const QCommandLineOption dateOption(
        QStringLiteral("date-form"),
        QStringLiteral("Date header form: rfc1123, rfc850, asctime, short or none."), QStringLiteral("FORM"),
        QStringLiteral("rfc1123"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
                                          QStringLiteral("Start without answering."));
    const QCommandLineOption noRelayOption(QStringLiteral("no-relay"),
                                           QStringLiteral("Start with the relay refusing connections."));
    parser.addOptions({bindOption, relayOption, webOption, muidOption, apiOption, namespaceOption,
                       rescueOption, jobsOption, rescueUrlOption, failOption, failCodeOption, installOption,
                       reinstallOption, breakOption, dateOption, silentOption, noRelayOption});
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    if (!bind.setAddress(parser.value(bindOption))) {
        error = QStringLiteral("--bind wants an IP address");
        return false;
    }
    if (!ReadPort(parser.value(relayOption), relayPort) || !ReadPort(parser.value(webOption), webPort)) {
        error = QStringLiteral("ports are numbers from 0 to 65535");
        return false;
    }
    static const QRegularExpression muidForm(QStringLiteral("^[A-Za-z0-9]+$"));
    muid = parser.value(muidOption).toUpper();
    if (!muidForm.match(muid).hasMatch()) {
        error = QStringLiteral("--muid wants letters and digits");
        return false;
    }
    bool ok = false;
    api = parser.value(apiOption).toInt(&ok);
    if (!ok || (api != 1 && api != 2)) {
        error = QStringLiteral("--api is 1 or 2");
        return false;
    }
    namespaceBase = parser.value(namespaceOption);
    if (!namespaceBase.endsWith(QLatin1String("/ns/device/"))) {
        error = QStringLiteral("--namespace-base must end in /ns/device/");
        return false;
    }
    rescue = parser.isSet(rescueOption);
    if (parser.isSet(jobsOption) && !ReadUrl(parser.value(jobsOption), jobService)) {
        error = QStringLiteral("--jobs wants an http URL");
        return false;
    }
    if (parser.isSet(rescueUrlOption) && !ReadUrl(parser.value(rescueUrlOption), rescueUrl)) {
        error = QStringLiteral("--rescue-url wants an http URL");
        return false;
    }
    failJob = parser.value(failOption);
    failCode = parser.value(failCodeOption).toUInt(&ok);
    if (!ok) {
        error = QStringLiteral("--fail-code wants a number");
        return false;
    }
    installMs = parser.value(installOption).toInt(&ok);
    if (!ok || installMs < 0) {
        error = QStringLiteral("--install-ms wants a number of milliseconds");
        return false;
    }
    reinstall = parser.isSet(reinstallOption);
    breakAfter = parser.value(breakOption).toLongLong(&ok);
    if (!ok || breakAfter < 0) {
        error = QStringLiteral("--break-after wants a number of bytes");
        return false;
    }
    const QString form = parser.value(dateOption);
    if (form == QLatin1String("rfc1123")) {
        dateForm = HttpDateForm::Rfc1123;
    } else if (form == QLatin1String("rfc850")) {
        dateForm = HttpDateForm::Rfc850;
    } else if (form == QLatin1String("asctime")) {
        dateForm = HttpDateForm::Asctime;
    } else if (form == QLatin1String("short")) {
        dateForm = HttpDateForm::Short;
    } else if (form == QLatin1String("none")) {
        dateForm = HttpDateForm::None;
    } else {
        error = QStringLiteral("--date-form is rfc1123, rfc850, asctime, short or none");
        return false;
    }
    silent = parser.isSet(silentOption);
    noRelay = parser.isSet(noRelayOption);
    return true;
}
