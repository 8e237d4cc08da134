#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QString>

// The cross-domain policy answer of the browser link port: which web domain
// may connect to which port.
class HARBORCORE_EXPORT FlashPolicy
{
public:
    static bool IsPolicyRequest(const QByteArray& buffer);
    // The policy document in UTF-8 followed by one zero byte.
    static QByteArray Document(const QString& domain, quint16 port);
};
