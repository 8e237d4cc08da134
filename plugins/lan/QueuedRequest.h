#pragma once

#include <QByteArray>
#include <QString>

// What the manager can ask a unit, in the order of its request table.
enum class RequestKind
{
    Settings = 0,
    Hello = 1,
    Goodbye = 2,
    Trigger = 3,
    Status = 4,
    Progress = 5,
    ProgressUpdate = 6,
    Associate = 7,
    LoginToken = 8
};

enum class RequestMethod
{
    Get = 0,
    Head = 1,
    Post = 2
};

// One request waiting in the manager's queue for its turn on the unit's web service.
struct QueuedRequest
{
    RequestKind iKind = RequestKind::Settings;
    RequestMethod iMethod = RequestMethod::Get;
    QString iPath; // with the query
    QByteArray iBody;

    // The HTTP method as the request sender names it.
    const char* MethodName() const
    {
        switch (iMethod) {
        case RequestMethod::Head:
            return "head";
        case RequestMethod::Post:
            return "post";
        case RequestMethod::Get:
            break;
        }
        return "get";
    }
};
