#pragma once

#include "IUrlRewriteFilter.h"
#include "harbornet_export.h"

#include <QString>

// Adds the device's MUID to rescue-package URLs that lack it, so that the
// package service can tell which unit it is restoring.
class HARBORNET_EXPORT AppendMuidToRescuePackUrlFilter : public IUrlRewriteFilter
{
public:
    explicit AppendMuidToRescuePackUrlFilter(const QString& muid);

    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& in, QByteArray& out) const override;

private:
    QString iMUID;
};
