#include "AppendMuidToRescuePackUrlFilter.h"

namespace {
const QByteArray kRestorePath = QByteArrayLiteral("/restore/");
const QByteArray kMuidName = QByteArrayLiteral("muid");
} // namespace

AppendMuidToRescuePackUrlFilter::AppendMuidToRescuePackUrlFilter(const QString& muid) : iMUID(muid) {}

IUrlRewriteFilter* AppendMuidToRescuePackUrlFilter::Clone() const
{
    return new AppendMuidToRescuePackUrlFilter(iMUID);
}

bool AppendMuidToRescuePackUrlFilter::Rewrite(const QByteArray& in, QByteArray& out) const
{
    out = in;
    const qsizetype restore = in.indexOf(kRestorePath);
    if (restore < 0 || in.contains(kMuidName))
        return false;
    const bool hasQuery = in.indexOf('?', restore + kRestorePath.size()) >= 0;
    const QString separator = hasQuery ? QStringLiteral("&") : QStringLiteral("?");
    out += QStringLiteral("%1%2=%3").arg(separator, QString::fromLatin1(kMuidName), iMUID).toUtf8();
    return true;
}
