#pragma once

#include "harborcore_export.h"

#include <QString>

#include <functional>

// Completes a web address from the feed with what is known at run time: the
// device's address, the browser-link port, the UI locale and a cache buster.
class HARBORCORE_EXPORT UrlParameters
{
public:
    enum Outcome
    {
        Filled,
        SkippedOffline,     // no internet connection: no address at all
        DeviceDisconnected, // the address needs the device's IP address, which is unknown
    };

    struct Values
    {
        QString locale;          // e.g. "en_GB"; written in lower case
        QString ipAddress;       // of a connected network unit, else empty
        QString flashConnection; // [Ports] FlashConnection as written, may be empty
        bool offline = false;
    };

    static constexpr quint16 kDefaultWebConnectorPort = 4000;

    // The completed text (empty unless Filled). random gives the "dcp" value.
    static QString Fill(const QString& text, const Values& values, const std::function<int()>& random,
                        Outcome* outcome = nullptr);
};
