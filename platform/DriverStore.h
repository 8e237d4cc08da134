#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Result codes of driver store operations; the same numbers as the operating
// system's driver installation service, so callers can sort them in one table.
namespace DriverResult {
constexpr quint32 Success = 0;
constexpr quint32 NotDriverPackage = 1;
constexpr quint32 FileNotFound = 2;
constexpr quint32 AccessDenied = 5;
constexpr quint32 OutOfMemory = 14;
constexpr quint32 SharingViolation = 32;
constexpr quint32 CannotMake = 82;
constexpr quint32 InvalidParameter = 87;
constexpr quint32 InvalidName = 123;
constexpr quint32 AlreadyExists = 183;
constexpr quint32 FileNameTooLong = 206;
constexpr quint32 NoMoreItems = 259;
constexpr quint32 NoSuchDeviceInstance = 0xE000020B;
constexpr quint32 WrongArchitecture = 0xE0000235;
constexpr quint32 NotInStore = 0xE0000302;
} // namespace DriverResult

// Uninstall flags: remove the package's files, and do so even when a device uses it.
constexpr quint32 kUninstallDeleteFiles = 0x20;
constexpr quint32 kUninstallForce = 0x04;

// The system's store of driver packages that devices are set up from when
// they are first plugged in.
class IDriverStore
{
public:
    virtual ~IDriverStore() = default;

    // Stages the package whose INF file is infPath. rebootRequired tells
    // whether the computer must restart before the driver can be used.
    virtual quint32 InstallPackage(const QString& infPath, bool& rebootRequired) = 0;
    // Where the staged copy of the package of infPath lies in the store.
    virtual quint32 GetStorePath(const QString& infPath, QString& storePath) = 0;
    // Removes the staged package at storePath (as GetStorePath gave it).
    virtual quint32 UninstallPackage(const QString& storePath, quint32 flags, bool& rebootRequired) = 0;
};

// The platform's store. On Linux the store is a folder: storeFolder when
// given, else the environment variable KESTROVA_DRIVER_STORE, else
// DefaultDriverStoreFolder().
std::unique_ptr<IDriverStore> CreateDriverStore(const QString& storeFolder = QString());
QString DefaultDriverStoreFolder();

// How a failed system call on Linux maps onto the store's result codes.
quint32 DriverResultFromErrno(int error);

} // namespace Platform
