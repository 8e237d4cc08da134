#include "FlashHttpProbe.h"

#include "FlashFrameParser.h"

namespace {

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The characters of a method name (an HTTP token), in either case.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || IsUpper(c) || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

enum class FrameStart
{
    Yes,
    Maybe, // too few bytes yet
    No
};

// A frame header: the start marker, four upper-case letters and a length
// that fits the receive buffer. That length has zero bytes where a request
// line, which never holds one, has the characters of its target.
FrameStart LooksLikeFrame(const QByteArray& buffer)
{
    const QByteArray marker = FlashFrameParser::StartMarker();
    const qsizetype known = qMin<qsizetype>(buffer.size(), FlashFrameParser::kHeaderSize);
    if (buffer.left(qMin(known, marker.size())) != marker.left(qMin(known, marker.size())))
        return FrameStart::No;
    for (qsizetype i = marker.size(); i < qMin<qsizetype>(known, 8); ++i) {
        if (!IsUpper(buffer.at(i)))
            return FrameStart::No;
    }
    if (known < FlashFrameParser::kHeaderSize)
        return FrameStart::Maybe;
    const QByteArray length = buffer.mid(12, 4);
    const quint32 value = (quint32(quint8(length[0])) << 24) | (quint32(quint8(length[1])) << 16) |
                          (quint32(quint8(length[2])) << 8) | quint32(quint8(length[3]));
    return value <= quint32(FlashFrameParser::kBufferLimit) ? FrameStart::Yes : FrameStart::No;
}

} // namespace

FlashHttpProbe::Start FlashHttpProbe::Classify(const QByteArray& buffer)
{
    switch (LooksLikeFrame(buffer)) {
    case FrameStart::Yes:
        return Start::Other;
    case FrameStart::Maybe:
        return Start::Undecided;
    case FrameStart::No:
        break;
    }
    // Anything that begins like a request line is HTTP, whatever the case
    // or the name of its method: such bytes may come from anywhere (a page,
    // or a request passed on by some proxy) and must never reach the frame
    // parser.
    qsizetype i = 0;
    while (i < buffer.size() &&
           (buffer.at(i) == '\r' || buffer.at(i) == '\n' || buffer.at(i) == ' ' || buffer.at(i) == '\t'))
        ++i;
    const qsizetype start = i;
    while (i < buffer.size() && IsTokenChar(buffer.at(i)))
        ++i;
    if (i == buffer.size())
        return buffer.size() >= FlashFrameParser::kBufferLimit ? Start::Other : Start::Undecided;
    return buffer.at(i) == ' ' && i > start ? Start::HttpRequest : Start::Other;
}

FlashHttpProbe::Upgrade FlashHttpProbe::ClassifyUpgrade(const QByteArray& buffer, int limit)
{
    const qsizetype lineEnd = buffer.indexOf('\n');
    if (lineEnd < 0)
        return buffer.size() >= limit ? Upgrade::None : Upgrade::WaitForMore;
    const QByteArray requestLine = buffer.left(lineEnd);
    if (!requestLine.startsWith("GET ") || requestLine.contains("/alive.js?"))
        return Upgrade::None;

    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return buffer.size() >= limit ? Upgrade::None : Upgrade::WaitForMore;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "upgrade")
            continue;
        const QList<QByteArray> protocols = line.mid(colon + 1).split(',');
        for (const QByteArray& protocol : protocols) {
            if (protocol.trimmed().toLower() == "websocket")
                return Upgrade::WebSocket;
        }
    }
    return Upgrade::None;
}

QByteArray FlashHttpProbe::CallbackName(const QByteArray& requestLine)
{
    const qsizetype probe = requestLine.indexOf("/alive.js?");
    if (probe < 0)
        return QByteArray();
    const QByteArray key = QByteArrayLiteral("callback=");
    const qsizetype callback = requestLine.indexOf(key, probe);
    if (callback < 0)
        return QByteArray();

    const QByteArray rest = requestLine.mid(callback + key.size());
    const qsizetype blank = rest.indexOf(' ');
    if (blank < 0)
        return QByteArray(); // the request target never ends
    qsizetype end = blank;
    for (qsizetype amp = rest.indexOf('&'); amp >= 0 && amp < blank; amp = rest.indexOf('&', amp + 1)) {
        if (rest.mid(amp, 5) != "&amp;") {
            end = amp;
            break;
        }
    }
    QByteArray name = rest.left(end);

    const QByteArray quote = QByteArrayLiteral("%22");
    if (name.startsWith(quote)) {
        const qsizetype closing = name.indexOf(quote, quote.size());
        if (name.size() < 6 || closing < 0)
            return QByteArray();
        name = name.mid(quote.size(), closing - quote.size());
    }
    return IsSafeCallbackName(name) ? name : QByteArray();
}

bool FlashHttpProbe::IsSafeCallbackName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool ok = IsUpper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '$' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray FlashHttpProbe::BuildResponse(const QByteArray& callbackName)
{
    const QByteArray body = callbackName + "();";
    QByteArray response = "HTTP/1.1 200 OK\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Content-Type: text/javascript\r\n";
    response += "Connection: close\r\n";
    response += "\r\n";
    response += body;
    return response;
}

FlashHttpProbe::Result FlashHttpProbe::Answer(const QByteArray& buffer, int limit, QByteArray& response)
{
    const qsizetype lineEnd = buffer.indexOf('\n');
    if (lineEnd < 0)
        return buffer.size() >= limit ? Result::Drop : Result::WaitForMore;

    const QByteArray name = CallbackName(buffer.left(lineEnd));
    if (name.isEmpty())
        return Result::Drop;
    response = BuildResponse(name);
    return Result::Answer;
}
