#pragma once

#include "harborcore_export.h"

#include <QByteArray>

// The plain HTTP side of the browser link port. The maker's page checks that
// the program runs by loading "/alive.js?callback=NAME" from the port and gets
// the script "NAME();" back. Any other HTTP request is refused: a page on any
// site can make the browser send requests to the port, and such a request
// must never reach the frame parser.
class HARBORCORE_EXPORT FlashHttpProbe
{
public:
    enum class Start
    {
        Undecided,   // too few bytes to tell
        HttpRequest, // the bytes begin an HTTP request line
        Other        // frames, a policy request or garbage
    };

    enum class Result
    {
        WaitForMore, // the request line is not complete yet
        Answer,      // response holds the script to send
        Drop         // not an alive probe (or not a usable one): close
    };

    enum class Upgrade
    {
        WaitForMore, // the request head is not complete yet
        WebSocket,   // a WebSocket handshake: hand the connection to Qt WebSockets
        None         // any other HTTP request
    };

    // Classifies the first bytes of a connection.
    static Start Classify(const QByteArray& buffer);

    // Tells a WebSocket handshake (a GET whose "Upgrade" header names
    // "websocket") from other requests. The alive probe and other methods are
    // told at the end of the request line; a GET only at the end of its head.
    // limit: the buffer size from which on a head can't complete.
    static Upgrade ClassifyUpgrade(const QByteArray& buffer, int limit);

    // Answers the request that the buffer of an HTTP connection holds.
    // limit: the buffer size from which on a request line can't complete.
    static Result Answer(const QByteArray& buffer, int limit, QByteArray& response);

    // The callback name from a request target, after the "%22" unquoting;
    // empty when there is none or it is not a plain script name.
    static QByteArray CallbackName(const QByteArray& requestLine);

    // Letters, digits, "_", "$" and "." only, and not empty: a name that can
    // stand before "();" in a script without changing what the script does.
    static bool IsSafeCallbackName(const QByteArray& name);

    static QByteArray BuildResponse(const QByteArray& callbackName);
};
