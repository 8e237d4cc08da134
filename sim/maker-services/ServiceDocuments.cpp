#include "ServiceDocuments.h"

#include <QXmlStreamWriter>

namespace ServiceDocuments {

namespace {

const QString kAtom = QStringLiteral("http://www.w3.org/2005/Atom");

void StartFeed(QXmlStreamWriter& writer, const QString& title, const QString& id)
{
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(kAtom);
    writer.writeStartElement(kAtom, QStringLiteral("feed"));
    writer.writeTextElement(QStringLiteral("title"), title);
    writer.writeTextElement(QStringLiteral("id"), id);
}

void EndDocument(QXmlStreamWriter& writer)
{
    writer.writeEndDocument();
}

} // namespace

QByteArray NewItems(const QString& base, const QString& muid, int count)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(kAtom);
    writer.writeNamespace(QStringLiteral("http://a9.com/-/spec/opensearch/1.1/"), QStringLiteral("os"));
    writer.writeStartElement(kAtom, QStringLiteral("feed"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("New items"));
    writer.writeTextElement(QStringLiteral("id"), base + QStringLiteral("/newitems/") + muid);
    writer.writeTextElement(QStringLiteral("http://a9.com/-/spec/opensearch/1.1/"),
                            QStringLiteral("totalResults"), QString::number(count));
    EndDocument(writer);
    return document;
}

QByteArray DeviceType(const QString& base, const QString& type, const QList<RegionName>& names)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    StartFeed(writer, QStringLiteral("Device type"), base + QStringLiteral("/devicetypes/") + type);
    writer.writeStartElement(QStringLiteral("entry"));
    writer.writeTextElement(QStringLiteral("id"), type);
    writer.writeTextElement(QStringLiteral("title"), names.isEmpty() ? type : names.first().name);
    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("application/xml"));
    writer.writeStartElement(QStringLiteral("device-type"));
    writer.writeAttribute(QStringLiteral("id"), type);
    writer.writeStartElement(QStringLiteral("names"));
    for (const RegionName& name : names) {
        writer.writeStartElement(QStringLiteral("name"));
        writer.writeAttribute(QStringLiteral("region"), name.region);
        writer.writeCharacters(name.name);
        writer.writeEndElement();
    }
    EndDocument(writer);
    return document;
}

QByteArray DeviceTypeRedirect(const QString& base, const QString& muid, const QString& next)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    StartFeed(writer, QStringLiteral("Device type"), base + QStringLiteral("/devicetypes/?muid=") + muid);
    writer.writeStartElement(QStringLiteral("entry"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Device type of %1").arg(muid));
    writer.writeEmptyElement(QStringLiteral("link"));
    writer.writeAttribute(QStringLiteral("href"), next);
    EndDocument(writer);
    return document;
}

QByteArray Downloads(const QString& muid, const QList<Download>& downloads)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("downloads"));
    writer.writeAttribute(QStringLiteral("muid"), muid);
    int id = 0;
    for (const Download& download : downloads) {
        writer.writeStartElement(QStringLiteral("download"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(++id));
        writer.writeAttribute(QStringLiteral("name"), download.name);
        if (download.size >= 0)
            writer.writeAttribute(QStringLiteral("size"), QString::number(download.size));
        writer.writeTextElement(QStringLiteral("url"), download.url);
        writer.writeEndElement();
    }
    EndDocument(writer);
    return document;
}

QByteArray Traffic(const QString& country, qint64 meters)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("traffic"));
    writer.writeEmptyElement(QStringLiteral("region"));
    writer.writeAttribute(QStringLiteral("name"), country);
    writer.writeAttribute(QStringLiteral("totalLengthMeters"), QString::number(meters));
    EndDocument(writer);
    return document;
}

QByteArray Peek(const QString& muid, int jobs)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<peek muid=\"%1\" jobs=\"%2\"/>\n")
        .arg(muid.toHtmlEscaped())
        .arg(jobs)
        .toUtf8();
}

QByteArray Prepare(const QString& muid, int jobs, const QStringList& removals)
{
    QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prepare muid=\"%1\" jobs=\"%2\">\n")
            .arg(muid.toHtmlEscaped())
            .arg(jobs);
    for (const QString& path : removals)
        text += QStringLiteral("  <remove path=\"%1\"/>\n").arg(path.toHtmlEscaped());
    return (text + QStringLiteral("</prepare>\n")).toUtf8();
}

QByteArray HomePage()
{
    return "<!DOCTYPE html>\n<html><head><title>Kestrova</title></head>"
           "<body><h1>Kestrova simulated maker services</h1></body></html>\n";
}

QByteArray Page(const QString& path)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><title>Kestrova</title></head>"
                          "<body><p>Simulated page %1</p></body></html>\n")
        .arg(path.toHtmlEscaped())
        .toUtf8();
}

} // namespace ServiceDocuments
