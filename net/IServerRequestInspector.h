#pragma once

#include <QByteArray>
#include <QDateTime>

class QNetworkReply;

// An observer that sees every finished server request of the process.
class IServerRequestInspector
{
public:
    virtual ~IServerRequestInspector() = default;
    virtual void InspectRequest(const QDateTime& requestTime, QNetworkReply* reply, const QByteArray& body,
                                bool useCache) = 0;
};
