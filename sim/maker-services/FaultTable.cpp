#include "FaultTable.h"

void FaultTable::Reset(const QJsonObject& faults)
{
    iFaults.clear();
    for (auto it = faults.begin(); it != faults.end(); ++it)
        Set(it.key(), it.value().toObject(), nullptr);
}

bool FaultTable::Set(const QString& path, const QJsonObject& fault, QString* error)
{
    const QString action = fault.value(QLatin1String("action")).toString();
    const bool status = fault.value(QLatin1String("status")).isDouble();
    const bool known = action == QLatin1String("stall") || action == QLatin1String("drop") ||
                       action == QLatin1String("truncate") || action == QLatin1String("hold") ||
                       action == QLatin1String("slow") || action == QLatin1String("body") ||
                       action == QLatin1String("endless") || action == QLatin1String("mute");
    if (path.isEmpty() || (!status && !known)) {
        if (error)
            *error = QStringLiteral("a fault needs a path and a status or an action stall, drop, hold, "
                                    "truncate, slow, body, endless or mute");
        return false;
    }
    if (action == QLatin1String("body") && !fault.value(QLatin1String("body")).isString()) {
        if (error)
            *error = QStringLiteral("a body fault needs the text to answer in \"body\"");
        return false;
    }
    iFaults.erase(
        std::remove_if(iFaults.begin(), iFaults.end(), [&](const Fault& f) { return f.path == path; }),
        iFaults.end());
    const int times = fault.value(QLatin1String("times")).toInt(-1);
    if (times != 0)
        iFaults.append({path, fault, times});
    return true;
}

bool FaultTable::Matches(const QString& pattern, const QString& path)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.chopped(1));
    return pattern == path;
}

std::optional<QJsonObject> FaultTable::Take(const QString& path, QString* what)
{
    for (auto it = iFaults.begin(); it != iFaults.end(); ++it) {
        if (!Matches(it->path, path))
            continue;
        const QJsonObject spec = it->spec;
        if (it->remaining > 0 && --it->remaining == 0)
            iFaults.erase(it);
        if (what) {
            const QJsonValue status = spec.value(QLatin1String("status"));
            *what = status.isDouble() ? QString::number(status.toInt())
                                      : spec.value(QLatin1String("action")).toString();
        }
        return spec;
    }
    return std::nullopt;
}

HttpResponse FaultTable::Apply(const QJsonObject& fault, HttpResponse answer)
{
    const QJsonValue status = fault.value(QLatin1String("status"));
    if (status.isDouble())
        return HttpResponse::Empty(status.toInt());
    const QString action = fault.value(QLatin1String("action")).toString();
    HttpResponse response;
    if (action == QLatin1String("stall")) {
        response.kind = HttpResponse::Kind::Stall;
    } else if (action == QLatin1String("drop")) {
        response.kind = HttpResponse::Kind::Drop;
    } else if (action == QLatin1String("hold")) {
        response = std::move(answer);
        response.kind = HttpResponse::Kind::Hold;
    } else if (action == QLatin1String("body")) {
        // Another answer than the route's, e.g. a checksum that does not match.
        response = HttpResponse::Text(200, fault.value(QLatin1String("body")).toString().toUtf8());
    } else if (action == QLatin1String("endless")) {
        response = std::move(answer);
        response.endless = true;
        response.file.clear();
        response.body.clear();
        response.rate = qMax<qint64>(0, qint64(fault.value(QLatin1String("rate")).toDouble(0)));
        response.announcedLength = qint64(fault.value(QLatin1String("length")).toDouble(-1));
    } else if (action == QLatin1String("mute")) {
        response = std::move(answer);
        response.mute = true;
    } else if (action == QLatin1String("slow")) {
        response = std::move(answer);
        response.rate = qMax<qint64>(1, qint64(fault.value(QLatin1String("rate")).toDouble(65536)));
    } else {
        response = std::move(answer);
        response.truncateAfter = qint64(fault.value(QLatin1String("bytes")).toDouble());
    }
    return response;
}
