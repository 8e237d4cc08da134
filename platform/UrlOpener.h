#pragma once

#include <QUrl>

namespace Platform {

// Opens a web page in the user's browser or hands a file to the desktop (which
// opens it with the program it belongs to). Tests install their own.
class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// Opens url through the installed opener (the desktop's own by default). May be
// called from any thread.
bool OpenUrl(const QUrl& url);

// Installs opener (not owned; nullptr puts the desktop's own back) and returns
// the one it replaces (nullptr when that was the desktop's own).
IUrlOpener* InstallUrlOpener(IUrlOpener* opener);

} // namespace Platform
