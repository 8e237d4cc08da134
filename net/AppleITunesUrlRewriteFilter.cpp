#include "AppleITunesUrlRewriteFilter.h"

IUrlRewriteFilter* AppleITunesUrlRewriteFilter::Clone() const
{
    return new AppleITunesUrlRewriteFilter();
}

bool AppleITunesUrlRewriteFilter::Rewrite(const QByteArray& in, QByteArray& out) const
{
    out = in;
    if (!in.contains("./") && !in.endsWith('.'))
        return false;
    const qsizetype scheme = in.indexOf("://");
    if (scheme < 1)
        return false;
    const qsizetype hostStart = scheme + 3;
    qsizetype hostEnd = in.indexOf('/', hostStart);
    if (hostEnd < 0)
        hostEnd = in.size();
    const QByteArray host = in.mid(hostStart, hostEnd - hostStart);
    if (host.size() < 2 || !host.endsWith('.'))
        return false;
    out.replace(host, host.left(host.size() - 1));
    return true;
}
