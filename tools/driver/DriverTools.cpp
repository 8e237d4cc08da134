#include "DriverTools.h"

namespace DriverTools {

namespace R = Platform::DriverResult;
using Platform::MessageButtons;
using Platform::MessageIcon;
using Platform::MessageStyle;

namespace {

const QString kMissingSources =
    QStringLiteral("The Zorvik driver could not be installed (source files missing).");
const QString kSignaturesMissing =
    QStringLiteral("The digital signatures for the Zorvik driver are missing.");
const QString kInstallProblem = QStringLiteral("Install problem");
const QString kCertificateProblem = QStringLiteral("Certicate problem");

MessageStyle Icon(MessageIcon icon)
{
    MessageStyle style;
    style.icon = icon;
    return style;
}

InstallOutcome Box(const QString& text, const QString& caption, MessageStyle style)
{
    return {InstallAction::ShowBox, text, caption, style};
}

} // namespace

PackagePath BuildDriverPackagePath(const QString& programPath, QChar separator)
{
    PackagePath result;
    QString path = programPath;
    int separators = 0;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path.at(i) == separator && ++separators == 2) {
            path.truncate(i);
            break;
        }
    }
    result.installFolder = path;
    result.infPath = path + separator + QStringLiteral("INF") + separator + QStringLiteral("zorvik.inf");
    return result;
}

QString Stage64Program(const QString& installFolder, QChar separator, const QString& suffix)
{
    return installFolder + separator + QStringLiteral("x64") + separator + QStringLiteral("DrvStage64") +
           suffix;
}

InstallOutcome SortInstallResult(quint32 result)
{
    switch (result) {
    case R::Success:
    case R::AlreadyExists:
    case R::NoMoreItems:
    case R::NoSuchDeviceInstance:
        return {InstallAction::Success, {}, {}, {}};
    case R::NotDriverPackage:
        return Box(QStringLiteral("The Zorvik driver can only be used for Zorvik devices."), kInstallProblem,
                   Icon(MessageIcon::None));
    case R::FileNotFound:
        return Box(kMissingSources, kInstallProblem, Icon(MessageIcon::Error));
    case R::AccessDenied:
        return Box(QStringLiteral("You must be an Administrator to use install this driver."),
                   QStringLiteral("Permission problem"), Icon(MessageIcon::Information));
    case 10:
        return Box(QStringLiteral("The Zorvik driver is incompatible with this Windows version."),
                   QStringLiteral("Version problem"), Icon(MessageIcon::Information));
    case R::OutOfMemory: {
        MessageStyle style = Icon(MessageIcon::Error);
        style.systemModal = true;
        style.setForeground = true;
        return Box(QStringLiteral("Out of memory"), kInstallProblem, style);
    }
    case R::SharingViolation:
        return Box(QStringLiteral("Driver in use"), kInstallProblem, Icon(MessageIcon::Error));
    case R::CannotMake:
        return Box(QStringLiteral("The Zorvik driver could not be installed."), kInstallProblem,
                   Icon(MessageIcon::None));
    case R::InvalidParameter:
    case 1920:
        return {InstallAction::Silent, {}, {}, {}};
    case R::InvalidName:
        return Box(kMissingSources, kInstallProblem, Icon(MessageIcon::None));
    case R::FileNameTooLong:
        return Box(QStringLiteral("The Zorvik driver must be installed from CD/DVD."), kInstallProblem,
                   Icon(MessageIcon::None));
    case 0x80092003:
        return Box(QStringLiteral("Could not verify the certificate file."), kCertificateProblem,
                   Icon(MessageIcon::Warning));
    case 0x800B0100:
        return Box(kSignaturesMissing, kCertificateProblem, Icon(MessageIcon::Error));
    case 0x800B0101:
        return Box(QStringLiteral("The signing certificate is expired."), kCertificateProblem,
                   Icon(MessageIcon::Warning));
    case 0x800B0109:
        return Box(QStringLiteral("The signing certificate is not trusted."), kCertificateProblem,
                   Icon(MessageIcon::Error));
    case 0x800B0110:
        return Box(QStringLiteral("The signing certificate is insufficiently trusted."), kCertificateProblem,
                   Icon(MessageIcon::Error));
    case 0xE000023F:
        return Box(QStringLiteral("No authenticode catalog"), QStringLiteral("Error"),
                   Icon(MessageIcon::Error));
    case 0xE0000242:
        return Box(QStringLiteral("Authenticode trust not established"), QStringLiteral("Error"),
                   Icon(MessageIcon::Error));
    case 0xE0000244:
        return Box(
            QStringLiteral("The digital signatures for the Zorvik driver are not valid for this Windows "
                           "version."),
            kCertificateProblem, Icon(MessageIcon::Error));
    case 0xE0000247:
        return Box(QStringLiteral("Windows 7 undocumented error - driver not preinstalled"),
                   QStringLiteral("Undocumented error"), Icon(MessageIcon::Error));
    case 0xE0000303:
        return Box(kMissingSources, kInstallProblem, Icon(MessageIcon::Error));
    case 0xE0000304:
        return Box(kSignaturesMissing, kCertificateProblem, Icon(MessageIcon::Error));
    case R::WrongArchitecture:
        return {InstallAction::HandOver, {}, {}, {}};
    default:
        return Box(QStringLiteral("Error during pre-install of driver. Error code %1").arg(result),
                   QStringLiteral("Error"), Icon(MessageIcon::Error));
    }
}

quint32 RunPreInstall(Stage stage, Platform::IDriverStore& store, Platform::ISystemControl& system,
                      Platform::IMessageBox& messages)
{
    QString programPath;
    if (!system.ProgramPath(programPath)) {
        return kProgramPathUnknown;
    }
    const PackagePath package = BuildDriverPackagePath(programPath, system.PathSeparator());

    bool rebootRequired = false;
    const quint32 result = store.InstallPackage(package.infPath, rebootRequired);
    const InstallOutcome outcome = SortInstallResult(result);
    switch (outcome.action) {
    case InstallAction::Success:
        if (rebootRequired) {
            messages.Show(QStringLiteral("Please reboot the PC before connecting the PND"),
                          QStringLiteral("Note"), Icon(MessageIcon::Information));
        }
        return 0;
    case InstallAction::ShowBox:
        messages.Show(outcome.text, outcome.caption, outcome.style);
        return result;
    case InstallAction::Silent:
        return result;
    case InstallAction::HandOver:
        if (stage == Stage::Stage32) {
            const QString program =
                Stage64Program(package.installFolder, system.PathSeparator(), system.ProgramSuffix());
            // Only the 64-bit program speaks to the user; if it cannot even be
            // started, nobody would, so this program says so itself.
            if (!system.StartProgram(program, package.installFolder)) {
                const InstallOutcome failed = SortInstallResult(0xFFFFFFFF);
                messages.Show(QStringLiteral("Error during pre-install of driver. Error code %1").arg(result),
                              failed.caption, failed.style);
            }
        }
        return result;
    }
    return result;
}

quint32 RunUninstall(Platform::IDriverStore& store, Platform::ISystemControl& system,
                     Platform::IMessageBox& messages)
{
    MessageStyle question;
    question.buttons = MessageButtons::OkCancel;
    question.cancelIsDefault = true;
    if (messages.Show(QStringLiteral("This application will uninstall the Zorvik RNDIS device driver"),
                      QStringLiteral("Note"), question) == Platform::MessageAnswer::Cancel) {
        return 0;
    }

    QString programPath;
    if (!system.ProgramPath(programPath)) {
        return kProgramPathUnknown;
    }
    const PackagePath package = BuildDriverPackagePath(programPath, system.PathSeparator());

    QString storePath;
    quint32 result = store.GetStorePath(package.infPath, storePath);
    bool rebootRequired = false;
    if (result == R::Success) {
        result = store.UninstallPackage(
            storePath, Platform::kUninstallDeleteFiles | Platform::kUninstallForce, rebootRequired);
    }
    if (result == R::Success) {
        if (rebootRequired) {
            system.RestartSystem();
        }
        return 0;
    }
    if (result == R::NotInStore) {
        messages.Show(QStringLiteral("Driver not found - was it already removed?"),
                      QStringLiteral("Nothing to remove"), Icon(MessageIcon::None));
        return 0;
    }
    return result;
}

} // namespace DriverTools
