#include "FlashHttpProbe.h"

#include "FlashFrameParser.h"

namespace {

// Methods are short upper-case tokens ("GET", "POST", "OPTIONS", ...).
constexpr int kMaximumMethodLength = 16;

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

} // namespace

FlashHttpProbe::Start FlashHttpProbe::Classify(const QByteArray& buffer)
{
    // A frame starts with an upper-case marker too; its bytes are never HTTP.
    if (buffer.startsWith(FlashFrameParser::StartMarker()))
        return Start::Other;
    for (int i = 0; i < buffer.size(); ++i) {
        const char c = buffer.at(i);
        if (c == ' ')
            return i > 0 ? Start::HttpRequest : Start::Other;
        if (!IsUpper(c) || i >= kMaximumMethodLength)
            return Start::Other;
    }
    return Start::Undecided;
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
