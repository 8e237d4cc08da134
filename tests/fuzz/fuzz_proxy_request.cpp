// Feeds arbitrary bytes to the local proxy's readers as a device would send
// them: the request line check, the head with the URL filters, the framing and
// range rules, the forwarded request that is built from the head, and the
// chunked body scanner, whole and in pieces. The rules must agree with what
// they promise: a range within the file, a forwarded request line that is
// one line, and the same body end whatever the pieces.
#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "ChunkedBodyScanner.h"
#include "PeerAddressRule.h"
#include "ProxyChain.h"
#include "ProxyChannel.h"
#include "ProxyRequest.h"
#include "ProxyRequestRules.h"
#include "RepairIncorrectRescueUrlFilter.h"

#include <QCoreApplication>

#include <cstdlib>
#include <memory>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

QList<IUrlRewriteFilter*> Filters()
{
    static AppleITunesUrlRewriteFilter dot;
    static RepairIncorrectRescueUrlFilter rescue(QByteArrayLiteral("http://device.example/types/"),
                                                 QByteArrayLiteral("http://package.example/rescue/"));
    static AppendMuidToRescuePackUrlFilter muid(QStringLiteral("A1B2C3"));
    return {&dot, &rescue, &muid};
}

void CheckRange(const QByteArray& value, qint64 size)
{
    const ProxyRequestRules::ByteRange range = ProxyRequestRules::ResolveRange(value, size);
    if (range.kind == ProxyRequestRules::ByteRange::Partial &&
        !(range.first >= 0 && range.first <= range.last && range.last < size))
        std::abort();
}

// The first line of what goes to a server or the chained proxy is one
// request line: no line end of its own inside it.
void CheckForwarded(const ProxyRequest::Plan& plan, const QByteArray& head)
{
    // A tunnel's head is passed on as the client sent it.
    if (plan.text.isEmpty() || plan.text == head)
        return;
    if (!plan.text.endsWith(kHeaderEnd))
        std::abort();
    const QByteArray line = plan.text.left(plan.text.indexOf("\r\n"));
    if (line.contains('\r') || line.contains('\n') || !ProxyRequestRules::IsRequestLine(line))
        std::abort();
}

// The head the filters rewrote names the target the proxy acts on, and the
// body after it is as the device sent it.
void CheckRewrittenHead(const QByteArray& sent, const QByteArray& rewritten, const QByteArray& target)
{
    QByteArray again = rewritten;
    QByteArray method, reread, range;
    if (!ProxyChannel::ReadRequestHead(again, {}, method, reread, range) || reread != target ||
        again != rewritten)
        std::abort();
    if (sent.mid(sent.indexOf(kHeaderEnd)) != rewritten.mid(rewritten.indexOf(kHeaderEnd)))
        std::abort();
}

void CheckChunked(const QByteArray& bytes, const QByteArray& sizes)
{
    ChunkedBodyScanner whole;
    const qint64 wholeTaken = whole.Scan(bytes);
    ChunkedBodyScanner pieces;
    qint64 taken = 0;
    qsizetype offset = 0;
    qsizetype i = 0;
    while (offset < bytes.size() && !pieces.IsDone()) {
        const qsizetype n = 1 + static_cast<unsigned char>(sizes.at(i++ % sizes.size()));
        const QByteArray piece = bytes.mid(offset, n);
        const qint64 used = pieces.Scan(piece);
        if (used < 0 || used > piece.size())
            std::abort();
        taken += used;
        offset += piece.size();
    }
    if (wholeTaken < 0 || wholeTaken > bytes.size() || taken != wholeTaken ||
        whole.IsDone() != pieces.IsDone() || whole.Failed() != pieces.Failed())
        std::abort();
}

// The address rule on any host: a host it reads as a number is judged as
// that address, and loopback is never allowed unless configured.
void CheckAddressRule(const QString& host, quint16 port)
{
    const PeerAddressRule rule({{QStringLiteral("feed.zorvik.example"), 443}}, {QHostAddress::LocalHost});
    const QHostAddress numeric = PeerAddressRule::NumericHost(host);
    const bool nameAllowed = ProxyRequestRules::IsTargetNameAllowed(host, port, rule);
    if (!numeric.isNull() && !rule.IsConfigured(host, port) && nameAllowed != rule.IsAllowedAddress(numeric))
        std::abort();
    if (!rule.IsConfigured(host, port) && rule.Allows(host, port, QHostAddress::LocalHost))
        std::abort();
    if (PeerAddressRule::NormalHost(PeerAddressRule::NormalHost(host)) != PeerAddressRule::NormalHost(host))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece sizes and a file size for the ranges;
    // the rest is what the device sent.
    const QByteArray all(reinterpret_cast<const char*>(data), int(size));
    const QByteArray sizes = all.left(1 + data[0] % 8);
    const qint64 fileSize = qint64(data[0]) * 977;
    const QByteArray bytes = all.mid(1);

    const qsizetype lineEnd = bytes.indexOf('\n');
    QByteArray line = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);

    // As the channel reads a head: only one whose first line is a request line.
    QByteArray buffer = bytes;
    QByteArray method, target, range;
    if (ProxyRequestRules::IsRequestLine(line) &&
        ProxyChannel::ReadRequestHead(buffer, Filters(), method, target, range)) {
        CheckRewrittenHead(bytes, buffer, target);
        const qsizetype headerEnd = buffer.indexOf(kHeaderEnd);
        const QByteArray head = buffer.left(headerEnd + kHeaderEnd.size());
        ProxyRequestRules::HasConflictingFraming(head);
        const qint64 body = ProxyRequestRules::BodyLength(head);
        if (body < -1)
            std::abort();
        ProxyRequestRules::IsForwardableTarget(target);
        CheckRange(range, fileSize);
        CheckRange(range, 0);
        QString host;
        quint16 port = 0;
        if (ProxyRequestRules::SplitHostPort(target.trimmed(), host, port, true)) {
            ProxyRequestRules::CheckConnectTarget(host, port, {443, 8443});
            CheckAddressRule(host, port);
        }

        ProxyChain direct;
        ProxyChain chained(QStringLiteral("127.0.0.1"), 3128);
        chained.SetMethod(ProxyChain::Manual);
        for (const ProxyChain& chain : {direct, chained}) {
            if (const std::optional<ProxyRequest::Plan> plan = ProxyRequest::PlanFor(head, chain))
                CheckForwarded(*plan, head);
        }
    }
    CheckRange(bytes, fileSize);
    ProxyRequestRules::ParseConnectPorts(QString::fromLatin1(bytes));
    // The body that follows a head, or everything when there is no head.
    const qsizetype headerEnd = bytes.indexOf(kHeaderEnd);
    CheckChunked(headerEnd < 0 ? bytes : bytes.mid(headerEnd + kHeaderEnd.size()), sizes);
    return 0;
}
