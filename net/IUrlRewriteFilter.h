#pragma once

#include <QByteArray>

// A correction applied to every URL that a device asks the local proxy for.
// Filters are chained: each sees the output of the one before.
class IUrlRewriteFilter
{
public:
    // Filters are held and deleted through this interface.
    virtual ~IUrlRewriteFilter() = default;

    // A new copy, owned by the caller.
    virtual IUrlRewriteFilter* Clone() const = 0;
    // out starts as a copy of in; true when the filter changed it.
    virtual bool Rewrite(const QByteArray& in, QByteArray& out) const = 0;
};
