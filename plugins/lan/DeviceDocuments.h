#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

// The documents the manager sends to the unit, and the one attribute it
// reads from several of the unit's replies.
class DeviceDocuments
{
public:
    // <trigger xmlns=".." deviceid=".."><timestamp>secs</timestamp></trigger>, the
    // time stamp being the device date at 00:00 local time in seconds since 1970.
    static QByteArray Trigger(int apiLevel, const QString& muid, const QDate& deviceDate);
    // <assocpreconf xmlns=".." deviceid=".."><userid>name</userid></assocpreconf>
    static QByteArray Association(const QString& muid, const QString& userName);

    // The "rescue" attribute of the document's root element, false when the
    // root has none (a unit out of rescue mode need not say so); nullopt when
    // the body has no root element at all (no document to go by).
    static std::optional<bool> RescueAttribute(const QByteArray& body);
};
