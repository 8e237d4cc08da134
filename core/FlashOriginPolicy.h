#pragma once

#include "harborcore_export.h"

#include <QString>
#include <QStringList>

// Which web pages may open a WebSocket to the browser link. Any page of any
// site can make the browser try, and the link drives the user's device, so
// only the origins the settings list are let in.
//
// An allowed origin is "scheme://host" or "scheme://host:port"; a host that
// begins with "*." stands for every subdomain of the rest (not the rest
// itself). Schemes and hosts compare without regard to case; an origin
// without a port has its scheme's default port.
class HARBORCORE_EXPORT FlashOriginPolicy
{
public:
    static bool IsAllowed(const QString& origin, const QStringList& allowedOrigins);
};
