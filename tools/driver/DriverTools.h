#pragma once

#include "DriverStore.h"
#include "MessageBox.h"
#include "SystemControl.h"

#include <QString>

// What the driver pre-install and uninstall programs decide, kept apart from
// the system so that every outcome can be driven through stand-in layers.
namespace DriverTools {

// Exit code when the running program's own path cannot be read.
constexpr quint32 kProgramPathUnknown = 1;

struct PackagePath
{
    // The INF file: the folder above the program's folder, "INF", "zorvik.inf".
    QString infPath;
    // The folder above the program's folder (the whole program path when it
    // has fewer than two separators).
    QString installFolder;
};

PackagePath BuildDriverPackagePath(const QString& programPath, QChar separator);

enum class InstallAction
{
    Success,  // the reboot note when needed, then exit code 0
    ShowBox,  // the box, then the result as exit code
    Silent,   // the result as exit code, nothing shown
    HandOver, // the 64-bit pre-installer must do it
};

struct InstallOutcome
{
    InstallAction action = InstallAction::Silent;
    QString text;
    QString caption;
    Platform::MessageStyle style;
};

// Sorts a result of the store's install operation.
InstallOutcome SortInstallResult(quint32 result);

enum class Stage
{
    Stage32, // hands over to the 64-bit pre-installer when the store asks for it
    Stage64,
};

// The whole pre-install; returns the exit code.
quint32 RunPreInstall(Stage stage, Platform::IDriverStore& store, Platform::ISystemControl& system,
                      Platform::IMessageBox& messages);
// The whole uninstall; returns the exit code.
quint32 RunUninstall(Platform::IDriverStore& store, Platform::ISystemControl& system,
                     Platform::IMessageBox& messages);

// Where the 64-bit pre-installer lies below the install folder.
QString Stage64Program(const QString& installFolder, QChar separator, const QString& suffix);

} // namespace DriverTools
