#pragma once

#include "harborcore_export.h"

#include <QMetaType>
#include <QString>

// The one state of the application that the tray icon, the main dialog and the
// browser link show. The values are fixed: they are written to the log and
// compared by the user interface.
enum ApplicationState
{
    UpdateAvailable = 0,
    CriticalUpdateAvailable = 1, // never left during the run
    NoLastConnectedDevice = 2,
    DeviceIsUpToDate = 3,
    NewItemsAvailable = 4,
    NewItemsFailed = 5,
    ItemsToInstall = 6,
    CoolItemsAvailable = 7, // never set by the support core
    WaitOnStartInstall = 8,
    BusyInstalling = 9,
    BusyCaching = 10,
    BusyCachingNoDiskSpace = 11,
    DeviceNotResponsing = 12,
    CheckInternetConnection = 13, // left only for InternetReconnected
    DownLoadCacheInterrupted = 14,
    InstallInterrupted = 15,
    InstallCompleted = 16,
    InstallFailed = 17,
    PausedDownloads = 18,
    ApplicationError = 19,
    UnknownState = 20,
    ContactingZorvik = 21,
    InternetReconnected = 22,
    DeviceInRescueMode = 23,
    DeviceZVFSCorrupted = 24
};

// The state's name as written to the log, e.g. "BusyCaching"; "Unknown" for a
// value outside the enumeration.
HARBORCORE_EXPORT QString ApplicationStateName(int state);

// A device state's name as written to the log, e.g. "WaitOnMUID".
HARBORCORE_EXPORT QString DeviceStateName(int state);

Q_DECLARE_METATYPE(ApplicationState)
