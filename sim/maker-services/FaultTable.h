#pragma once

#include "HttpResponse.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Routes that misbehave on purpose: answer a status, stall, drop the
// connection, hold the answer until released, cut the body short, pace it or
// answer another body, always or for the next few requests.
// A fault is keyed by a request path, or by a prefix ending in "*".
class FaultTable
{
public:
    // Replaces the table with a scenario's "faults" object.
    void Reset(const QJsonObject& faults);
    // Adds or replaces one fault; false with a reason when it makes no sense.
    bool Set(const QString& path, const QJsonObject& fault, QString* error);
    void Clear() { iFaults.clear(); }

    // The fault that applies to the path, counted as used; "what" names it for the log.
    std::optional<QJsonObject> Take(const QString& path, QString* what);
    // Turns a fault into the answer, given the route's own answer for truncation.
    static HttpResponse Apply(const QJsonObject& fault, HttpResponse answer);

private:
    struct Fault
    {
        QString path;
        QJsonObject spec;
        int remaining = -1; // -1: always
    };

    static bool Matches(const QString& pattern, const QString& path);

    QList<Fault> iFaults;
};
