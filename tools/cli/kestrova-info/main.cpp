// kestrova-info: prints where Kestrova Desk keeps its files, the user agent it
// sends and how it describes this system, and writes one line to its log.

#include "Logger.h"
#include "Profile.h"
#include "SingletonHook.h"
#include "StandardOptions.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

namespace {

const char kHelp[] = "Usage: kestrova-info\n"
                     "Prints how Kestrova Desk describes this system, the user agent it sends and\n"
                     "the folders it uses for this user, and writes one line to its log.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n"
                     "\n"
                     "With KESTROVA_PROFILE=DIR it shows (and uses) that profile's folders.\n"
                     "See kestrova-info(1).\n";

} // namespace

int main(int argc, char* argv[])
{
    if (StandardOptions::Answer(argc, argv, "kestrova-info", kHelp))
        return 0;
    if (argc > 1) {
        std::fprintf(stderr, "kestrova-info: unknown argument '%s'\n\n%s", argv[1], kHelp);
        return 2;
    }
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvik"));
    QCoreApplication::setApplicationName(QStringLiteral("QUAY3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    // The folders as the program itself takes them: KESTROVA_PROFILE's, else
    // the desktop's standard ones.
    Profile::Apply();

    QTextStream out(stdout);
    QString os, version, architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    out << "system:       " << os << ' ' << version << ' ' << architecture << '\n'
        << "user agent:   " << SystemConfig::UserAgent() << '\n'
        << "program:      " << SystemConfig::GetApplicationPath() << '\n'
        << "resources:    " << SystemConfig::GetResourcesPath() << '\n'
        << "plug-ins:     " << SystemConfig::GetPluginsPath() << '\n'
        << "translations: " << SystemConfig::GetTranslationsPath() << '\n'
        << "user data:    " << SystemConfig::GetUserDataPath() << '\n'
        << "preferences:  " << SystemConfig::GetPrefsIniPath() << '\n'
        << "cache:        " << SystemConfig::GetUserCachePath() << '\n'
        << "downloads:    " << SystemConfig::GetUsersDownloadsPath() << '\n';

    if (SystemConfig::CreateUserProfile()) {
        const QString log = SystemConfig::GetUserDataPath() + QDir::separator() + QStringLiteral("Log.txt");
        Logger::SetLoggerFileName(log);
        Logger::GetInstance().SetLevel(Logger::Information | Logger::kDefaultLevel);
        Logger::LogInformation("kestrova-info::main",
                               QStringLiteral("System: %1 %2 %3").arg(os, version, architecture));
        out << "log:          " << log << '\n';
    } else {
        out << "log:          (the user data folder can't be created)\n";
    }
    return 0;
}
