#include "UrlOpener.h"

#include <QDesktopServices>

#include <atomic>

namespace Platform {
namespace {

// The desktop's own opener, through Qt: on Linux xdg-open or the portal,
// whichever Qt finds; on Windows the shell (ShellExecute with the URL or the
// file).
class DesktopOpener : public IUrlOpener
{
public:
    bool OpenUrl(const QUrl& url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

IUrlOpener& DesktopUrlOpener()
{
    static DesktopOpener opener;
    return opener;
}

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
