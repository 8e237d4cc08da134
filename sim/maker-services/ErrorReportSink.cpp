#include "ErrorReportSink.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QXmlStreamReader>

int ErrorReportSink::Record(const QByteArray& body)
{
    ++iCount;
    QString id;
    QXmlStreamReader reader(body);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("jserror"))
            continue; // step inside the root
        if (reader.name() == QLatin1String("id")) {
            id = reader.readElementText().simplified();
            break;
        }
        reader.skipCurrentElement();
    }
    if (!iFolder.isEmpty()) {
        QDir().mkpath(iFolder);
        QFile file(QDir(iFolder).filePath(QStringLiteral("report-%1.xml").arg(iCount)));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(body);
    }
    QTextStream(stdout) << "error-report " << iCount << ' ' << (id.isEmpty() ? QStringLiteral("-") : id)
                        << Qt::endl;
    return iCount;
}
