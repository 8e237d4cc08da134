#include "ApplicationState.h"

#include <iterator>

QString ApplicationStateName(int state)
{
    static const char* const kNames[] = {"UpdateAvailable",
                                         "CriticalUpdateAvailable",
                                         "NoLastConnectedDevice",
                                         "DeviceIsUpToDate",
                                         "NewItemsAvailable",
                                         "NewItemsFailed",
                                         "ItemsToInstall",
                                         "CoolItemsAvailable",
                                         "WaitOnStartInstall",
                                         "BusyInstalling",
                                         "BusyCaching",
                                         "BusyCachingNoDiskSpace",
                                         "DeviceNotResponsing",
                                         "CheckInternetConnection",
                                         "DownLoadCacheInterrupted",
                                         "InstallInterrupted",
                                         "InstallCompleted",
                                         "InstallFailed",
                                         "PausedDownloads",
                                         "ApplicationError",
                                         "UnknownState",
                                         "ContactingZorvik",
                                         "InternetReconnected",
                                         "DeviceInRescueMode",
                                         "DeviceZVFSCorrupted"};
    if (state < 0 || state >= int(std::size(kNames)))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kNames[state]);
}

QString DeviceStateName(int state)
{
    static const char* const kNames[] = {"Disconnected",
                                         "Connect",
                                         "Connecting",
                                         "WaitOnMUID",
                                         "Connected",
                                         "Uploading",
                                         "UpdateDeviceStatus",
                                         "InstallingPrepareBackup",
                                         "Installing",
                                         "InstallingRestoreBackup",
                                         "Rebooting",
                                         "Unresponsive",
                                         "Broken"};
    if (state < 0 || state >= int(std::size(kNames)))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kNames[state]);
}
