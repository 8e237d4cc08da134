#include "UrlOpener.h"

#include <QDesktopServices>

namespace Platform {
namespace {

// The desktop's opener: xdg-open or the portal, whichever Qt finds.
class DesktopOpener : public IUrlOpener
{
public:
    bool OpenUrl(const QUrl& url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

} // namespace

IUrlOpener& DesktopUrlOpener()
{
    static DesktopOpener opener;
    return opener;
}

} // namespace Platform
