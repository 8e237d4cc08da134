#pragma once

#include "DeviceState.h"
#include "harborcore_export.h"

#include <QByteArray>
#include <QString>

class DeviceNav;

// The XML documents of the browser link: the ones the program writes for the
// page (and, for login tokens, for the device) and the ones it reads from
// them. Written documents begin with the XML declaration and are UTF-8.
//
// A reader succeeds only when the content is a well-formed document that
// holds the element it looks for; anything else is malformed and must not
// trigger anything.
class HARBORCORE_EXPORT FlashDocuments
{
public:
    struct Subscription
    {
        int iInterval = 0; // milliseconds, 0 = stop
        QString iMUID;
    };

    struct TokenRequest
    {
        QString iMUID;
        QString iLevel;
        QString iLifetime;
    };

    // <application version="" build=""/>; the version is split at its last
    // "." into version and build, both empty without a ".".
    static QByteArray Application(const QString& applicationVersion);
    // <device xmlns status connected muid category devicestatuschanged> with
    // the device's vehicle information from the status store inside.
    static QByteArray Device(const DeviceNav& device, const QString& nameSpace);
    // <association xmlns muid success/>
    static QByteArray AssociationResult(const QString& nameSpace, const QString& muid, bool success);
    // <logintoken xmlns deviceid><level/><lifetime/></logintoken>, for the device.
    static QByteArray TokenRequestToDevice(const QString& nameSpace, const TokenRequest& request);
    // <login-token xmlns muid code token/>, for the page.
    static QByteArray TokenResponse(const QString& nameSpace, const QString& muid, int statusCode,
                                    const QString& token);

    // job-status or job-progress elements with interval and muid; the last one wins.
    static bool ReadSubscription(const QByteArray* content, Subscription& subscription);
    // association-check with userid and muid.
    static bool ReadAssociationCheck(const QByteArray* content, QString& userId, QString& muid);
    // device with muid and category.
    static bool ReadDeviceSelection(const QByteArray* content, QString& muid, QString& category);
    // The first login-token; muid, level and lifetime must all be given.
    static bool ReadTokenRequest(const QByteArray* content, TokenRequest& request);
    // logintoken with deviceid and token, as the device answers.
    static bool ReadTokenResponse(const QByteArray& content, QString& deviceId, QString& token);

    // The device document's status, connected and category values.
    static QString StatusText(DeviceState state);
    static QString ConnectedText(DeviceState state);
    static QString Category(quint32 productId);
};
