#pragma once

#include "PeerAddressRule.h"
#include "harbornet_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QHostAddress;

// The checks the proxy makes on a request head before it acts on it. They look
// at bytes only, never at sockets, so that each rule can be tried on its own.
class HARBORNET_EXPORT ProxyRequestRules
{
public:
    // "METHOD SP target SP HTTP/1.x", without the line end.
    static bool IsRequestLine(const QByteArray& line);

    // A target the proxy forwards without CONNECT: a path for the Host header
    // ("/..."), or an absolute "http://" URL. Other schemes ("file:", "data:",
    // "https://", ...) are refused: the access manager would speak them all.
    static bool IsForwardableTarget(const QByteArray& target);
    // The target is an absolute "http://" URL (case ignored).
    static bool IsAbsoluteHttp(const QByteArray& target);

    // Splits "host", "host:port" or "[v6]:port" (host in lower case); false
    // when a port is required and missing, when the port is not a number, or
    // when the host holds a space or a control character.
    static bool SplitHostPort(const QByteArray& text, QString& host, quint16& port, bool portRequired);

    enum class ConnectVerdict
    {
        Allowed,
        PortNotAllowed,
        AddressNotAllowed,
    };
    // A tunnel may go only to one of the allowed ports, and, like every
    // target, only where the peer rule lets it (the name is checked here,
    // the address it resolves to once connected).
    static ConnectVerdict CheckConnectTarget(const QString& host, quint16 port, const QList<quint16>& ports,
                                             const PeerAddressRule& rule = PeerAddressRule());
    // What can be told of a target before it is looked up: a configured
    // endpoint goes; "localhost" names and numeric hosts the rule refuses
    // don't.
    static bool IsTargetNameAllowed(const QString& host, quint16 port, const PeerAddressRule& rule);
    // "443, 8443" -> {443, 8443}; words that are not ports are skipped.
    static QList<quint16> ParseConnectPorts(const QString& text);

    // The value of the first header line named name (case ignored) in a header
    // block, trimmed; empty when there is none.
    static QByteArray HeaderValue(const QByteArray& headerBlock, const QByteArray& name);
    // A head whose body length can't be trusted: Content-Length together with
    // Transfer-Encoding (the request-smuggling shape), a Transfer-Encoding
    // that does not end in chunked, or a Content-Length that is not one number.
    static bool HasConflictingFraming(const QByteArray& headerBlock);
    // The body bytes that follow the head: its Content-Length, 0 without one,
    // -1 for a chunked body (its end is found in its framing).
    static qint64 BodyLength(const QByteArray& headerBlock);

    struct ByteRange
    {
        enum Kind
        {
            Whole,         // no usable range: the whole file, 200
            Partial,       // 206 with first..last
            Unsatisfiable, // 416
        };
        Kind kind = Whole;
        qint64 first = 0;
        qint64 last = -1;
    };
    // The answer to a Range header value ("bytes=10-19", "bytes=-500", ...)
    // for a file of size bytes. Several ranges are answered with the whole file.
    static ByteRange ResolveRange(const QByteArray& value, qint64 size);

    // A request for url that goes to the address its host was checked at, so
    // that a second look-up can't lead elsewhere: the URL with that address
    // as its host, and the Host header that still names the original host
    // (ACE form, an IPv6 address in brackets, the port when the URL names one).
    struct CheckedTarget
    {
        QUrl url;
        QByteArray hostHeader;
    };
    static CheckedTarget AtCheckedAddress(const QUrl& url, const QHostAddress& address);

    // "OK", "Partial Content", ... for the status codes the proxy answers itself.
    static QByteArray ReasonPhrase(int code);
};
