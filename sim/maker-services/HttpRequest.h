#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

// One request as it came off the wire.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query exactly as sent
    QString path;      // decoded path without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray Header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool IsHead() const { return method == "HEAD"; }
};
