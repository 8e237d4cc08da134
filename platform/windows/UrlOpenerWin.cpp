#include "UrlOpener.h"

#include <QDesktopServices>

namespace Platform {
namespace {

// The shell's opener, through Qt (ShellExecute with the URL or the file).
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
