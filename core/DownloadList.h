#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QStringList>

// The job service's download list: the addresses of the content waiting for
// a device, in document order.
class HARBORCORE_EXPORT DownloadList
{
public:
    // At most this many addresses are taken from one list.
    static constexpr int kMaxUrls = 10000;

    // The trimmed texts of every "url" element that are http or https
    // addresses; others are skipped with a warning. An address named again
    // is taken once, at its first place, and at most kMaxUrls are taken. A
    // document nested too deeply gives none.
    static QStringList Urls(const QByteArray& document);
    // Whether the document is a list at all: admitted, well formed, whole and
    // a "downloads" document.
    // Only such a list may say that the device's other items are no longer
    // wanted; an error page answered with 200 (a captive portal, a proxy's
    // notice) or a body cut short names nothing and withdraws nothing.
    static bool IsWholeList(const QByteArray& document);
};
