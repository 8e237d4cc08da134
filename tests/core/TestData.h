#pragma once

#include "SystemConfig.h"

#include <QFile>
#include <QMap>
#include <QString>

// Feed documents of the test-data folder. Placeholders stand for the system
// that runs the test, so that the documents fit any build machine.
inline QString TestDataPath(const QString& name)
{
    return QStringLiteral(KESTROVA_CORE_TEST_DATA "/") + name;
}

inline QByteArray ReadTestData(const QString& name, const QMap<QByteArray, QByteArray>& more = {})
{
    QFile file(TestDataPath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    QByteArray data = file.readAll();
    QString os, version, architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    const QString other =
        architecture == QLatin1String("x64") ? QStringLiteral("win32") : QStringLiteral("x64");
    data.replace("@OS@", os.toUtf8());
    data.replace("@OTHERARCH@", other.toUtf8());
    data.replace("@ARCH@", architecture.toUtf8());
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        data.replace(it.key(), it.value());
    return data;
}
