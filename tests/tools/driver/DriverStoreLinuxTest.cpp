#include "DriverStore.h"
#include "MessageBox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace Platform;

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestDriverStoreLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stagesOnceThenReportsItThere();
    void changedPackageIsStagedAgain();
    void missingSource();
    void uninstallsWhatIsThere();
    void neverRemovesOutsideTheStore_data();
    void neverRemovesOutsideTheStore();
    void readOnlyStoreIsAccessDenied();
    void storeFolderFromEnvironment();
    void errnoMapping_data();
    void errnoMapping();
    void consoleAnswers_data();
    void consoleAnswers();

private:
    std::unique_ptr<QTemporaryDir> iDir;
    QString iInf;
    QString iStore;
};

void TestDriverStoreLinux::init()
{
    iDir = std::make_unique<QTemporaryDir>();
    iInf = iDir->filePath("install/INF/zorvik.inf");
    iStore = iDir->filePath("store");
    QVERIFY(Write(iInf, "[Version]\nSignature=\"$Windows NT$\"\n"));
    QVERIFY(Write(iDir->filePath("install/INF/zorvik.cat"), "catalog"));
}

void TestDriverStoreLinux::stagesOnceThenReportsItThere()
{
    const auto store = CreateDriverStore(iStore);
    bool reboot = true;
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QVERIFY(!reboot);
    QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.inf"));
    QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.cat"));
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::AlreadyExists);
    // No staging leftovers beside the package.
    QCOMPARE(QDir(iStore).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"zorvik"});
}

void TestDriverStoreLinux::changedPackageIsStagedAgain()
{
    const auto store = CreateDriverStore(iStore);
    bool reboot = false;
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QVERIFY(Write(iInf, "[Version]\nDriverVer=2\n"));
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QFile staged(iStore + "/zorvik/zorvik.inf");
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QCOMPARE(staged.readAll(), QByteArray("[Version]\nDriverVer=2\n"));
}

void TestDriverStoreLinux::missingSource()
{
    const auto store = CreateDriverStore(iStore);
    bool reboot = false;
    QCOMPARE(store->InstallPackage(iDir->filePath("elsewhere/INF/zorvik.inf"), reboot),
             DriverResult::FileNotFound);
    QVERIFY(!QFileInfo::exists(iStore + "/zorvik"));
}

void TestDriverStoreLinux::uninstallsWhatIsThere()
{
    const auto store = CreateDriverStore(iStore);
    bool reboot = false;
    QString storePath;
    QCOMPARE(store->GetStorePath(iInf, storePath), DriverResult::NotInStore);
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QCOMPARE(store->GetStorePath(iInf, storePath), DriverResult::Success);
    QCOMPARE(storePath, iStore + "/zorvik/zorvik.inf");
    QCOMPARE(store->UninstallPackage(storePath, 0x24, reboot), DriverResult::Success);
    QVERIFY(!QFileInfo::exists(iStore + "/zorvik"));
    QVERIFY(QFile::exists(iInf));
    QCOMPARE(store->UninstallPackage(storePath, 0x24, reboot), DriverResult::NotInStore);
}

void TestDriverStoreLinux::neverRemovesOutsideTheStore_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("the source package") << "install/INF/zorvik.inf";
    QTest::newRow("climbing out") << "store/../install/INF/zorvik.inf";
    QTest::newRow("the store itself") << "store";
    QTest::newRow("a staging folder") << "store/.staging-x/zorvik.inf";
}

void TestDriverStoreLinux::neverRemovesOutsideTheStore()
{
    QFETCH(QString, relative);
    const auto store = CreateDriverStore(iStore);
    bool reboot = false;
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QVERIFY(Write(iStore + "/.staging-x/zorvik.inf", "x"));
    QCOMPARE(store->UninstallPackage(iDir->filePath(relative), 0x24, reboot), DriverResult::InvalidParameter);
    QVERIFY(QFile::exists(iInf));
    QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.inf"));
    QVERIFY(QFile::exists(iStore + "/.staging-x/zorvik.inf"));
}

void TestDriverStoreLinux::readOnlyStoreIsAccessDenied()
{
    if (geteuid() == 0) {
        QSKIP("file permissions do not bind the superuser");
    }
    QVERIFY(QDir().mkpath(iStore));
    QFile::setPermissions(iStore, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto store = CreateDriverStore(iStore);
    bool reboot = false;
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::AccessDenied);
    QFile::setPermissions(iStore, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestDriverStoreLinux::storeFolderFromEnvironment()
{
    qputenv("KESTROVA_DRIVER_STORE", iStore.toLocal8Bit());
    const auto store = CreateDriverStore();
    qunsetenv("KESTROVA_DRIVER_STORE");
    bool reboot = false;
    QCOMPARE(store->InstallPackage(iInf, reboot), DriverResult::Success);
    QVERIFY(QFile::exists(iStore + "/zorvik/zorvik.inf"));
    QVERIFY(DefaultDriverStoreFolder().startsWith('/'));
}

void TestDriverStoreLinux::errnoMapping_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("result");
    QTest::newRow("ENOENT") << ENOENT << DriverResult::FileNotFound;
    QTest::newRow("EACCES") << EACCES << DriverResult::AccessDenied;
    QTest::newRow("EPERM") << EPERM << DriverResult::AccessDenied;
    QTest::newRow("EROFS") << EROFS << DriverResult::AccessDenied;
    QTest::newRow("ENOMEM") << ENOMEM << DriverResult::OutOfMemory;
    QTest::newRow("EBUSY") << EBUSY << DriverResult::SharingViolation;
    QTest::newRow("EEXIST") << EEXIST << DriverResult::AlreadyExists;
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << DriverResult::FileNameTooLong;
    QTest::newRow("ENOSPC") << ENOSPC << DriverResult::CannotMake;
}

void TestDriverStoreLinux::errnoMapping()
{
    QFETCH(int, error);
    QFETCH(quint32, result);
    QCOMPARE(DriverResultFromErrno(error), result);
}

void TestDriverStoreLinux::consoleAnswers_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("okCancel");
    QTest::addColumn<bool>("ok");
    QTest::newRow("ok") << "OK\n" << true << true;
    QTest::newRow("yes") << " y " << true << true;
    QTest::newRow("cancel") << "cancel" << true << false;
    QTest::newRow("nothing takes the default, Cancel") << "" << true << false;
    QTest::newRow("anything else takes the default") << "maybe" << true << false;
    QTest::newRow("a plain box is always OK") << "cancel" << false << true;
}

void TestDriverStoreLinux::consoleAnswers()
{
    QFETCH(QString, reply);
    QFETCH(bool, okCancel);
    QFETCH(bool, ok);
    MessageStyle style;
    style.buttons = okCancel ? MessageButtons::OkCancel : MessageButtons::Ok;
    style.cancelIsDefault = okCancel;
    QCOMPARE(ConsoleAnswer(reply, style) == MessageAnswer::Ok, ok);
    QCOMPARE(ConsoleMessageLine("Note", "Text"), QStringLiteral("Note: Text"));
}

QTEST_GUILESS_MAIN(TestDriverStoreLinux)
#include "DriverStoreLinuxTest.moc"
