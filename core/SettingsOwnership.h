#pragma once

#include "harborcore_export.h"

#include <QString>

class IniFile;

// Who may write each setting, and the merge at start that follows from it.
//
// The user's keys are written by the settings dialog and the tray window: the
// shipped application settings only fill them in where the user's file has
// none, so a choice holds over every start and restart. The maker's keys are
// the service addresses that the configuration feed writes; it writes nothing
// else. Everything else in [App] is the installation's (the version, the
// update key, the links of the About tab...): the shipped file wins there.
// Outside [App] the shipped file only fills in what the user's file lacks
// (and the few "Config" addresses that carry the deployment's marker).
class HARBORCORE_EXPORT SettingsOwnership
{
public:
    // Whether the configuration feed may write the service NAME (the part of
    // a "service:" id before any qualifier) into [App].
    static bool IsFeedService(const QString& name);
    // The longest service address taken from the feed, in bytes (UTF-8).
    static constexpr int kMaxServiceAddress = 2048;
    // Whether a link may be stored as a service address: http or https with a
    // host, at most kMaxServiceAddress bytes.
    static bool IsServiceAddress(const QString& link);

    // Takes the shipped settings into the user's: the installation's [App]
    // keys replace the user's values, the user's keys are only filled in.
    // True when something changed that is worth writing back.
    static bool MergeShipped(IniFile& preferences, const IniFile& shipped);
};
