#include "SystemConfig.h"

#include "DiskSpace.h"
#include "SingletonHook.h"
#include "SystemDescription.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class SystemConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void pathsWithoutATestPath();
    void testPathRedirectsUserFolders();
    void applicationPathEndsWithTheSeparator();
    void pluginPathUsesThePlatformSuffix();
    void installationFolders_data();
    void installationFolders();
    void localePaths_data();
    void localePaths();
    void downloadsFolderIsCreatedInHome();
    void createFolder();
    void userAgentCarriesTheVersion();
    void sharesTheHookedInstance();
    void systemDescriptionMappings_data();
    void systemDescriptionMappings();
    void describesThisSystem();
    void freeDiskSpace();
    void stringConversions();
    void deletedByHandLeavesTheHook();

private:
    QTemporaryDir iDir;
    SingletonHook iHook;
};

void SystemConfigTest::initTestCase()
{
    QVERIFY(iDir.isValid());
    HookedSingleton::InstallHook(&iHook);
    SystemConfig::SetDesktopFolders(QStringLiteral("/data/Zorvik/QUAY3"), QStringLiteral("/home/u/Documents"),
                                    QStringLiteral("/data/Zorvik/QUAY3//cache/"), iDir.path());
}

void SystemConfigTest::init()
{
    SystemConfig::SetTestPath(QString());
}

void SystemConfigTest::pathsWithoutATestPath()
{
    QCOMPARE(SystemConfig::GetUserDataPath(), QStringLiteral("/data/Zorvik/QUAY3"));
    QCOMPARE(SystemConfig::GetUserDocumentsPath(), QStringLiteral("/home/u/Documents"));
    // Handed in unchanged, separators and all.
    QCOMPARE(SystemConfig::GetUserCachePath(), QStringLiteral("/data/Zorvik/QUAY3//cache/"));
    QCOMPARE(SystemConfig::GetPrefsIniPath(), QStringLiteral("/data/Zorvik/QUAY3/prefs.ini"));
    QCOMPARE(SystemConfig::GetConfigurationFileName(),
             QStringLiteral("/data/Zorvik/QUAY3/Configuration.xml"));
    QCOMPARE(SystemConfig::GetDownloadUrlsXMLPath(),
             QStringLiteral("/data/Zorvik/QUAY3//cache/downloadUrls.xml"));
    QCOMPARE(SystemConfig::GetResourcesPath(),
             SystemConfig::GetApplicationPath() + QStringLiteral("Resources"));
    QCOMPARE(SystemConfig::GetApplicationIniPath(),
             SystemConfig::GetApplicationPath() + QStringLiteral("Resources/application.ini"));
}

void SystemConfigTest::testPathRedirectsUserFolders()
{
    SystemConfig::SetTestPath(QStringLiteral("  /tmp/T/  "));
    QCOMPARE(SystemConfig::GetTestPath(), QStringLiteral("/tmp/T"));
    QCOMPARE(SystemConfig::GetUserDataPath(), QStringLiteral("/tmp/T"));
    QCOMPARE(SystemConfig::GetUserCachePath(), QStringLiteral("/tmp/T/cache"));
    QCOMPARE(SystemConfig::GetUserDocumentsPath(), QStringLiteral("/tmp/T/Documents"));
    QCOMPARE(SystemConfig::GetResourcesPath(), QStringLiteral("/tmp/T/Resources"));
    QCOMPARE(SystemConfig::GetPrefsIniPath(), QStringLiteral("/tmp/T/prefs.ini"));
    // The plug-ins stay beside the program.
    QCOMPARE(SystemConfig::GetPluginsPath(), SystemConfig::GetApplicationPath() + QStringLiteral("plugins"));
}

void SystemConfigTest::applicationPathEndsWithTheSeparator()
{
    const QString path = SystemConfig::GetApplicationPath();
    QVERIFY(path.endsWith(u'/'));
    QCOMPARE(QFileInfo(path).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
}

void SystemConfigTest::pluginPathUsesThePlatformSuffix()
{
    QCOMPARE(SystemConfig::GetPluginPath(QStringLiteral("LanUnitBroker")),
             SystemConfig::GetApplicationPath() + QStringLiteral("plugins/LanUnitBroker.so"));
}

void SystemConfigTest::installationFolders_data()
{
    // Folders below a fake prefix: "bin" holds the program; each row names the
    // folders that exist and where the lookup must land.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("build tree: beside the program") << QStringList{"bin/Resources"} << "bin/Resources";
    QTest::newRow("installed package")
        << QStringList{"share/kestrova-desk/Resources"} << "share/kestrova-desk/Resources";
    QTest::newRow("beside wins over installed")
        << QStringList{"bin/Resources", "share/kestrova-desk/Resources"} << "bin/Resources";
    QTest::newRow("neither: beside, for the messages") << QStringList{} << "bin/Resources";
    QTest::newRow("a file is not a folder")
        << QStringList{"share/kestrova-desk/Resources.file"} << "bin/Resources";
}

void SystemConfigTest::installationFolders()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    for (const QString& folder : existing) {
        if (folder.endsWith(QLatin1String(".file"))) {
            const QString path = prefix.filePath(folder.chopped(5));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir(prefix.path()).mkpath(folder));
        }
    }
    const QString found = SystemConfig::LocateInstallationFolder(
        prefix.filePath(QStringLiteral("bin")), QStringLiteral("Resources"),
        QStringLiteral("../share/kestrova-desk/Resources"));
    QCOMPARE(found, prefix.filePath(expected));
}

void SystemConfigTest::localePaths_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<bool>("withExtension");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bare") << false << false << "ZorvikSupporter_de_DE";
    QTest::newRow("extension") << false << true << "ZorvikSupporter_de_DE.qm";
    QTest::newRow("folder") << true << false << "/data/Zorvik/QUAY3/ZorvikSupporter_de_DE";
    QTest::newRow("both") << true << true << "/data/Zorvik/QUAY3/ZorvikSupporter_de_DE.qm";
}

void SystemConfigTest::localePaths()
{
    QFETCH(bool, inFolder);
    QFETCH(bool, withExtension);
    QFETCH(QString, expected);
    QCOMPARE(SystemConfig::GetUserLocalePath(QStringLiteral("de_DE"), inFolder, withExtension), expected);
}

void SystemConfigTest::downloadsFolderIsCreatedInHome()
{
    // No downloads folder of the desktop's own: "Downloads" in home, created once.
    const QString expected = iDir.filePath(QStringLiteral("Downloads"));
    QVERIFY(!QFileInfo::exists(expected));
    QCOMPARE(SystemConfig::GetUsersDownloadsPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(SystemConfig::GetUsersDownloadsPath(), expected);

    // The desktop's own downloads folder wins while it exists.
    const QString xdg = iDir.filePath(QStringLiteral("Fetched"));
    SystemConfig::SetDesktopFolders(QStringLiteral("/data/Zorvik/QUAY3"), QStringLiteral("/home/u/Documents"),
                                    QStringLiteral("/data/Zorvik/QUAY3//cache/"), iDir.path(), xdg);
    QCOMPARE(SystemConfig::GetUsersDownloadsPath(), expected);
    QVERIFY(QDir().mkdir(xdg));
    QCOMPARE(SystemConfig::GetUsersDownloadsPath(), xdg);
}

void SystemConfigTest::createFolder()
{
    QVERIFY(!SystemConfig::CreateFolder(QString()));

    const QString deep = iDir.filePath(QStringLiteral("a/b/c"));
    QVERIFY(SystemConfig::CreateFolder(deep));
    QVERIFY(QFileInfo(deep).isDir());

    // An existing folder succeeds and stays as it is.
    const QDateTime before = QFileInfo(deep).lastModified();
    QVERIFY(SystemConfig::CreateFolder(deep));
    QCOMPARE(QFileInfo(deep).lastModified(), before);

    // Below a file nothing can be created.
    QFile file(iDir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!SystemConfig::CreateFolder(iDir.filePath(QStringLiteral("plain/sub"))));

    SystemConfig::SetTestPath(iDir.filePath(QStringLiteral("profile/user")));
    QVERIFY(SystemConfig::CreateUserProfile());
    QVERIFY(QFileInfo(iDir.filePath(QStringLiteral("profile/user"))).isDir());
}

void SystemConfigTest::userAgentCarriesTheVersion()
{
    QCOMPARE(SystemConfig::UserAgent(), QStringLiteral("ZorvikSA/3.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    QCOMPARE(SystemConfig::UserAgent(), QStringLiteral("ZorvikSA/1.2.3"));
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(SystemConfig::ApplicationShortName(), QStringLiteral("SA"));
}

void SystemConfigTest::sharesTheHookedInstance()
{
    QCOMPARE(iHook.GetInstance(QStringLiteral("SystemConfig")), &SystemConfig::GetInstance());
}

void SystemConfigTest::systemDescriptionMappings_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kernel release") << Platform::LinuxVersion(QStringLiteral("6.1.0-18-amd64")) << "6.1";
    QTest::newRow("kernel two-part") << Platform::LinuxVersion(QStringLiteral("5.15")) << "5.15";
    QTest::newRow("x86_64") << Platform::LinuxArchitecture(QStringLiteral("x86_64")) << "x64";
    QTest::newRow("arm64") << Platform::LinuxArchitecture(QStringLiteral("arm64")) << "arm64";
    QTest::newRow("i386") << Platform::LinuxArchitecture(QStringLiteral("i386")) << "x86";
    QTest::newRow("NT 4") << Platform::WindowsVersion(4, 0) << "4.0";
    QTest::newRow("2000") << Platform::WindowsVersion(5, 0) << "5.0";
    QTest::newRow("XP") << Platform::WindowsVersion(5, 1) << "5.1";
    QTest::newRow("2003") << Platform::WindowsVersion(5, 2) << "5.2";
    QTest::newRow("Vista") << Platform::WindowsVersion(6, 0) << "6.0";
    QTest::newRow("later") << Platform::WindowsVersion(10, 0) << "6.1";
    QTest::newRow("win32") << Platform::WindowsArchitecture(false) << "win32";
    QTest::newRow("wow64") << Platform::WindowsArchitecture(true) << "x64";
}

void SystemConfigTest::systemDescriptionMappings()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void SystemConfigTest::describesThisSystem()
{
    QString os, version, architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    QCOMPARE(os, QStringLiteral("Linux"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(version).hasMatch(),
             qPrintable(version));
    QVERIFY(!architecture.isEmpty());
}

void SystemConfigTest::freeDiskSpace()
{
    QVERIFY(DiskSpace::GetFreeDiskSpace(iDir.path()) > 0);
    QCOMPARE(DiskSpace::GetFreeDiskSpace(QStringLiteral("/no/such/volume/here")), qint64(-1));
    QCOMPARE(DiskSpace::GetFreeDiskSpace(QString()), qint64(-1));
}

void SystemConfigTest::stringConversions()
{
    const QString text = QStringLiteral("Stra\u00dfe \u65e5");
    QCOMPARE(SystemConfig::WStringToQString(SystemConfig::QStringToWString(text)), text);
    QCOMPARE(SystemConfig::QStringToString(text), std::string("Stra\xC3\x9F"
                                                              "e \xE6\x97\xA5"));
    QCOMPARE(SystemConfig::StringToQString(SystemConfig::QStringToString(text)), text);
}

void SystemConfigTest::deletedByHandLeavesTheHook()
{
    SystemConfig& first = SystemConfig::GetInstance();
    first.Delete();
    QVERIFY(!iHook.GetInstance(QStringLiteral("SystemConfig")));
    // The next use makes and registers a new one, which the hook deletes once at the end.
    QCOMPARE(iHook.GetInstance(QStringLiteral("SystemConfig")), &SystemConfig::GetInstance());
}

QTEST_GUILESS_MAIN(SystemConfigTest)
#include "SystemConfigTest.moc"
