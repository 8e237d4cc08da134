#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QString>

// The device-type service's answer: either a redirecting feed that names the
// address to ask next, or the device's names by region, of which the UI
// locale's wins over the default one.
struct HARBORCORE_EXPORT DeviceTypeFeed
{
    bool redirect = false;
    QString nextUrl; // of a redirecting feed
    QString name;    // the chosen name, empty when none fits

    static DeviceTypeFeed Read(const QByteArray& body, const QString& locale);
};
