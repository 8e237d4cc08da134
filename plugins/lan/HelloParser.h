#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a unit says about itself in its reply to "/sa/hello":
//   <hello xmlns="<base>2.0" deviceid="..." rescue="..." pcmi="..."><vehicle>...</vehicle></hello>
class HelloParser
{
public:
    // True when the document has its "hello" element and is well formed.
    bool Parse(const QByteArray& body, const QString& namespaceBase);

    bool IsHelloSeen() const { return iHelloSeen; }
    // The device id in upper case; empty when the unit gave none.
    const QString& Muid() const { return iMuid; }
    // The part of the namespace after the base ("2.0"); empty when the
    // document is not in the device namespace.
    const QString& ProtocolVersion() const { return iProtocolVersion; }
    // The major digit of the protocol version; nullopt when unknown or below 1.
    std::optional<int> ApiLevel() const { return iApiLevel; }
    std::optional<bool> Rescue() const { return iRescue; }
    std::optional<bool> PersonalContent() const { return iPersonalContent; }
    // The "vehicle" element with all its content, written back as XML text.
    const QString& Vehicle() const { return iVehicle; }

    // "0" and "false" (any case) switch personal content off; anything else on.
    static bool PersonalContentFrom(const QString& value);

private:
    bool iHelloSeen = false;
    QString iMuid;
    QString iProtocolVersion;
    std::optional<int> iApiLevel;
    std::optional<bool> iRescue;
    std::optional<bool> iPersonalContent;
    QString iVehicle;
};
