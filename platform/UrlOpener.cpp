#include "UrlOpener.h"

#include <atomic>

namespace Platform {

// The desktop's own opener, from the platform's file.
IUrlOpener& DesktopUrlOpener();

namespace {
std::atomic<IUrlOpener*> sInstalled{nullptr};
} // namespace

bool OpenUrl(const QUrl& url)
{
    IUrlOpener* opener = sInstalled.load();
    return opener ? opener->OpenUrl(url) : DesktopUrlOpener().OpenUrl(url);
}

IUrlOpener* InstallUrlOpener(IUrlOpener* opener)
{
    return sInstalled.exchange(opener);
}

} // namespace Platform
