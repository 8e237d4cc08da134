#pragma once

#include <QString>

// The folders the program works in. KESTROVA_PROFILE=DIR puts the user data
// in DIR, the resources in DIR/Resources (filled from the installed ones where
// a file is missing), the default cache in DIR/Cache and the downloads in
// DIR/Downloads; plug-ins still come from the program's folder. Without it
// the desktop's standard folders apply.
class Profile
{
public:
    static constexpr const char* kVariable = "KESTROVA_PROFILE";

    // The profile folder, absolute; empty when the variable is not set.
    static QString Folder();
    // Hands the folders to SystemConfig; call once the application object exists.
    static void Apply();
};
