#pragma once

#include <QString>

namespace Platform {

// "Start with the computer": an entry that the desktop session starts when the
// user logs on (the XDG autostart entry "KestrovaDesk.desktop" on Linux, the
// per-user run key on Windows).
class Autostart
{
public:
    // True when the entry exists and is not switched off.
    static bool IsEnabled();
    // Writes (or rewrites) the entry so that it starts programPath.
    static bool Enable(const QString& programPath);
    // Removes the entry; true when none is left.
    static bool Disable();
    // Where the entry lives, for messages and tests.
    static QString EntryLocation();
};

} // namespace Platform
