#pragma once

#include "harbornet_export.h"

#include <QtGlobal>

// What one kind of answer may be that the program reads whole into memory.
// Every request has a cap on the body and two deadlines once it is sent: the
// longest pause between two pieces of the answer, and the whole answer from
// the send to its last byte. Past any of them the request is given up as a
// network failure.
struct AnswerLimit
{
    qint64 maxBytes = 0;
    int idleMs = 0;
    int deadlineMs = 0;
};

enum class AnswerKind
{
    Default,           // anything not named below
    DeviceDocument,    // a unit's web service: hello, status, progress, trigger, ...
    ConfigurationFeed, // the feed, with the update table and the services in it
    JobDocument,       // the job service: peek and the download list
    NewItemsCount,     // the new-items count feed
    DeviceTypes,       // the device type and name feed
    Traffic,           // the traffic summary
    MenuIcon,          // an image of a menu item
    UpdateSignature,   // the signature beside an installer
    ErrorReport,       // the answer to a posted error report
    Translation,       // a translation file (written to disk as it arrives)
    Probe              // a HEAD that only asks whether a server is there
};

class HARBORNET_EXPORT AnswerLimits
{
public:
    static AnswerLimit For(AnswerKind kind);
    static const char* Name(AnswerKind kind);
};
