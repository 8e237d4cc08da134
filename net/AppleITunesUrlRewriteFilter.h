#pragma once

#include "IUrlRewriteFilter.h"
#include "harbornet_export.h"

// Drops the trailing dot of a fully qualified host name ("host.example./path"),
// which some of the device's software writes and which servers behind virtual
// hosting do not recognise.
class HARBORNET_EXPORT AppleITunesUrlRewriteFilter : public IUrlRewriteFilter
{
public:
    IUrlRewriteFilter* Clone() const override;
    bool Rewrite(const QByteArray& in, QByteArray& out) const override;
};
