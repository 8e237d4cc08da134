#pragma once

// Connection state of a detected navigation device.
enum DeviceState
{
    Disconnected = 0,
    Connect = 1,
    Connecting = 2,
    WaitOnMUID = 3,
    Connected = 4, // ready to be talked to
    Uploading = 5,
    UpdateDeviceStatus = 6,
    InstallingPrepareBackup = 7,
    Installing = 8,
    InstallingRestoreBackup = 9,
    Rebooting = 10,
    Unresponsive = 11,
    Broken = 12 // the unit's file-system image is damaged
};
