#include "UrlParameters.h"

#include <QStringList>

QString UrlParameters::Fill(const QString& text, const Values& values, const std::function<int()>& random,
                            Outcome* outcome)
{
    auto result = [outcome](Outcome value, const QString& filled) {
        if (outcome)
            *outcome = value;
        return filled;
    };
    if (values.offline)
        return result(SkippedOffline, QString());

    QString url = text;
    bool addressFilled = false;
    if (url.contains(QLatin1String("%IPADDRESS%"))) {
        if (values.ipAddress.isEmpty())
            return result(DeviceDisconnected, QString());
        url.replace(QLatin1String("%IPADDRESS%"), values.ipAddress);
        addressFilled = true;
    }

    quint16 port = kDefaultWebConnectorPort;
    if (url.contains(QLatin1String("dwc_settings"))) {
        bool ok = false;
        const ushort configured = values.flashConnection.toUShort(&ok);
        if (ok)
            port = configured;
    }
    const QString locale = values.locale.toLower();
    url.replace(QLatin1String("%LOCALE%"), locale);

    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0 || addressFilled)
        return result(Filled, url);

    QStringList pairs;
    const QStringList parts = url.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? part : part.left(equals);
        QString value = equals < 0 ? QString() : part.mid(equals + 1);
        if (name.isEmpty() || name == QLatin1String("deviceid"))
            continue;
        if (name == QLatin1String("dwc_settings"))
            value = QStringLiteral("port:%1").arg(port);
        else if (name == QLatin1String("dcp"))
            value = QString::number(random());
        else if (name == QLatin1String("locale"))
            value = locale;
        pairs << name + QLatin1Char('=') + value;
    }
    QString filled = url.left(question);
    if (!pairs.isEmpty())
        filled += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    return result(Filled, filled);
}
