#include "KestrovaDesk.h"

#include "AdminRights.h"
#include "AppNotifier.h"
#include "ApplicationMutex.h"
#include "Delays.h"
#include "DeviceNavFactory.h"
#include "Logger.h"
#include "MainWindow.h"
#include "Profile.h"
#include "ProgramTexts.h"
#include "RegisteredTimer.h"
#include "SingletonHook.h"
#include "StopSignals.h"
#include "SupporterManager.h"
#include "SystemConfig.h"
#include "TimeScaleForTesting.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const kTag = "KestrovaDeskMain";

// The program's own texts: the file the feed delivered into the user data
// folder, else the one installed beside the program.
QTranslator* LoadProgramTranslator(const QString& locale)
{
    auto* translator = new QTranslator;
    if (ProgramTexts::Load(*translator, locale, SystemConfig::GetTranslationsPath()))
        QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace

void SetApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("QUAY3"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvik"));
    // The menu entry an installed program comes with: the desktop takes its
    // name and icon for the program's windows. The application name above
    // names the data folder; the name users see is the display name, which
    // the tray item (its title) and the window titles show.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrova Desk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("KestrovaDesk"));
}

void NameTheApplicationForTheDesktop()
{
    QCoreApplication::setApplicationName(QGuiApplication::applicationDisplayName());
}

int KestrovaDeskMain(int argc, char** argv)
{
    if (Platform::RestartWithoutAdministratorRights(argc, argv))
        return 0;

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetApplicationNames();
    qRegisterMetaType<ApplicationState>("ApplicationState");
    qRegisterMetaType<DeviceNav>("DeviceNav");
    qRegisterMetaType<ProgressReport>("ProgressReport");

    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    Profile::Apply();
    NameTheApplicationForTheDesktop();
    TimeScaleForTesting::Apply();

    auto* manager = new SupporterManager;
    const bool updated = manager->ReadPreferences(false);
    if (manager->ApplicationVersion().isEmpty()) {
        // A broken installation is reported, not passed off as a normal end.
        std::fprintf(stderr, "KestrovaDesk: no application version: cannot use %s\n",
                     qPrintable(SystemConfig::GetApplicationIniPath()));
        delete manager;
        return 1;
    }

    const QString locale = manager->Locale();
    DeviceNavFactory::GetInstance(&hook);

    auto* qtTranslator = new QTranslator;
    if (qtTranslator->load(QStringLiteral("qt_") + locale,
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslator);
    QTranslator* translator = LoadProgramTranslator(locale);

    auto* hiddenParent = new QMainWindow;
    auto* window = new MainWindow(manager, updated, translator, hiddenParent);
    auto* notifier = new AppNotifier(window);
    notifier->Start();
    window->SetAppNotifier(notifier);

    auto* mutex = new ApplicationMutex(ApplicationMutex::GuardName(), window);
    if (!mutex->Acquire()) {
        const int code = mutex->LastError() != 0 ? mutex->LastError() : 1;
        if (mutex->LastError() == EEXIST)
            Logger::LogInformation(kTag,
                                   QStringLiteral("Another instance runs; it was asked to show itself."));
        else
            Logger::LogWarning(kTag, QStringLiteral("The instance lock could not be taken: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(mutex->LastError()))));
        delete hiddenParent;
        QCoreApplication::removeTranslator(qtTranslator);
        delete qtTranslator;
        return code;
    }
    QObject::connect(mutex, &ApplicationMutex::unhide, window, &MainWindow::onUnhide, Qt::QueuedConnection);
    hiddenParent->resize(600, 600);
    RegisteredTimer::singleShot(Delays::Scaled(MainWindow::kStartDelay), window, &MainWindow::onStart);

    // SIGINT and SIGTERM end the program as its Exit command does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, window, [window](int signal) {
        Logger::LogInformation(kTag, QStringLiteral("Signal %1: exiting").arg(signal));
        window->onExitApplication();
    });
    stopSignals.Install();
    MainWindow::SetPrintStates(true);

    const int code = QApplication::exec();

    mutex->Stop();
    delete hiddenParent;
    QCoreApplication::removeTranslator(qtTranslator);
    delete qtTranslator;
    return code;
}
