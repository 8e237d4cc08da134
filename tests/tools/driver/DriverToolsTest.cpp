#include "DriverTools.h"

#include <QTest>

using namespace Platform;
using DriverTools::Stage;

namespace {

struct Shown
{
    QString text;
    QString caption;
    MessageStyle style;
};

class FakeMessageBox : public IMessageBox
{
public:
    MessageAnswer Show(const QString& text, const QString& caption, const MessageStyle& style) override
    {
        iShown.append({text, caption, style});
        return iAnswer;
    }
    QList<Shown> iShown;
    MessageAnswer iAnswer = MessageAnswer::Ok;
};

class FakeDriverStore : public IDriverStore
{
public:
    quint32 InstallPackage(const QString& infPath, bool& rebootRequired) override
    {
        iCalls << "install " + infPath;
        rebootRequired = iReboot;
        return iInstallResult;
    }
    quint32 GetStorePath(const QString& infPath, QString& storePath) override
    {
        iCalls << "path " + infPath;
        storePath = QStringLiteral("/store/zorvik/zorvik.inf");
        return iPathResult;
    }
    quint32 UninstallPackage(const QString& storePath, quint32 flags, bool& rebootRequired) override
    {
        iCalls << QStringLiteral("uninstall %1 0x%2").arg(storePath).arg(flags, 0, 16);
        rebootRequired = iReboot;
        return iUninstallResult;
    }
    QStringList iCalls;
    quint32 iInstallResult = 0;
    quint32 iPathResult = 0;
    quint32 iUninstallResult = 0;
    bool iReboot = false;
};

class FakeSystem : public ISystemControl
{
public:
    bool ProgramPath(QString& path) override
    {
        path = iProgramPath;
        return iHasPath;
    }
    bool StartProgram(const QString& program, const QString& workingFolder) override
    {
        iStarted << program + " in " + workingFolder;
        return iStarts;
    }
    bool RestartSystem() override
    {
        ++iRestarts;
        return true;
    }
    QChar PathSeparator() const override { return iSeparator; }
    QString ProgramSuffix() const override { return iSuffix; }

    QString iProgramPath = QStringLiteral("C:\\Program Files\\Kestrova\\Tools\\DrvStage.exe");
    bool iHasPath = true;
    bool iStarts = true;
    QChar iSeparator = QLatin1Char('\\');
    QString iSuffix = QStringLiteral(".EXE");
    QStringList iStarted;
    int iRestarts = 0;
};

MessageStyle Style(MessageIcon icon, bool systemModal = false)
{
    MessageStyle style;
    style.icon = icon;
    style.systemModal = systemModal;
    style.setForeground = systemModal;
    return style;
}

} // namespace

Q_DECLARE_METATYPE(Platform::MessageStyle)

class TestDriverTools : public QObject
{
    Q_OBJECT

private slots:
    void packagePath_data();
    void packagePath();
    void installResults_data();
    void installResults();
    void rebootNoteOnSuccess_data();
    void rebootNoteOnSuccess();
    void programPathUnknown();
    void handOverToThe64BitProgram();
    void handOverThatCannotStartIsReported();
    void uninstall_data();
    void uninstall();
    void cancelledUninstallTouchesNothing();
};

void TestDriverTools::packagePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("inf");
    QTest::addColumn<QString>("installFolder");

    QTest::newRow("tools folder") << "C:\\Kestrova\\Tools\\DrvStage.exe" << QChar('\\')
                                  << "C:\\Kestrova\\INF\\zorvik.inf"
                                  << "C:\\Kestrova";
    QTest::newRow("x64 folder") << "C:\\Kestrova\\x64\\DrvStage64.EXE" << QChar('\\')
                                << "C:\\Kestrova\\INF\\zorvik.inf"
                                << "C:\\Kestrova";
    QTest::newRow("drive root") << "C:\\DrvStage.exe" << QChar('\\') << "C:\\DrvStage.exe\\INF\\zorvik.inf"
                                << "C:\\DrvStage.exe";
    QTest::newRow("no separator") << "DrvStage.exe" << QChar('\\') << "DrvStage.exe\\INF\\zorvik.inf"
                                  << "DrvStage.exe";
    QTest::newRow("linux") << "/opt/kestrova/drivers/DrvPurge64" << QChar('/')
                           << "/opt/kestrova/INF/zorvik.inf"
                           << "/opt/kestrova";
    QTest::newRow("linux, root folder") << "/opt/DrvStage" << QChar('/') << "/INF/zorvik.inf"
                                        << "";
}

void TestDriverTools::packagePath()
{
    QFETCH(QString, program);
    QFETCH(QChar, separator);
    QFETCH(QString, inf);
    QFETCH(QString, installFolder);
    const DriverTools::PackagePath path = DriverTools::BuildDriverPackagePath(program, separator);
    QCOMPARE(path.infPath, inf);
    QCOMPARE(path.installFolder, installFolder);
}

void TestDriverTools::installResults_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<MessageStyle>("style");
    QTest::addColumn<quint32>("exitCode");

    const QString sources = "The Zorvik driver could not be installed (source files missing).";
    const QString missing = "The digital signatures for the Zorvik driver are missing.";
    const MessageStyle plain = Style(MessageIcon::None);
    const MessageStyle error = Style(MessageIcon::Error);
    const MessageStyle information = Style(MessageIcon::Information);
    const MessageStyle warning = Style(MessageIcon::Warning);
    struct Row
    {
        quint32 result;
        QString text;
        QString caption;
        MessageStyle style;
    };
    const QList<Row> rows = {
        {0, {}, {}, {}},
        {183, {}, {}, {}},
        {259, {}, {}, {}},
        {0xE000020B, {}, {}, {}},
        {1, "The Zorvik driver can only be used for Zorvik devices.", "Install problem", plain},
        {2, sources, "Install problem", error},
        {5, "You must be an Administrator to use install this driver.", "Permission problem", information},
        {10, "The Zorvik driver is incompatible with this Windows version.", "Version problem", information},
        {14, "Out of memory", "Install problem", Style(MessageIcon::Error, true)},
        {32, "Driver in use", "Install problem", error},
        {82, "The Zorvik driver could not be installed.", "Install problem", plain},
        {87, {}, {}, {}},
        {123, sources, "Install problem", plain},
        {206, "The Zorvik driver must be installed from CD/DVD.", "Install problem", plain},
        {1920, {}, {}, {}},
        {0x80092003, "Could not verify the certificate file.", "Certicate problem", warning},
        {0x800B0100, missing, "Certicate problem", error},
        {0x800B0101, "The signing certificate is expired.", "Certicate problem", warning},
        {0x800B0109, "The signing certificate is not trusted.", "Certicate problem", error},
        {0x800B0110, "The signing certificate is insufficiently trusted.", "Certicate problem", error},
        {0xE000023F, "No authenticode catalog", "Error", error},
        {0xE0000242, "Authenticode trust not established", "Error", error},
        {0xE0000244, "The digital signatures for the Zorvik driver are not valid for this Windows version.",
         "Certicate problem", error},
        {0xE0000247, "Windows 7 undocumented error - driver not preinstalled", "Undocumented error", error},
        {0xE0000303, sources, "Install problem", error},
        {0xE0000304, missing, "Certicate problem", error},
        {0xE0000235, {}, {}, {}},
        {3, "Error during pre-install of driver. Error code 3", "Error", error},
        {0xE0000300, "Error during pre-install of driver. Error code 3758097152", "Error", error},
    };
    const QList<quint32> successes = {0, 183, 259, 0xE000020B};
    for (const Row& row : rows) {
        QTest::addRow("%u", row.result) << row.result << row.text << row.caption << row.style
                                        << (successes.contains(row.result) ? 0u : row.result);
    }
}

void TestDriverTools::installResults()
{
    QFETCH(quint32, result);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(MessageStyle, style);
    QFETCH(quint32, exitCode);

    // The 64-bit program: no hand-over, every row as the table says.
    FakeDriverStore store;
    store.iInstallResult = result;
    FakeSystem system;
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunPreInstall(Stage::Stage64, store, system, messages), exitCode);
    QCOMPARE(store.iCalls, QStringList{"install C:\\Program Files\\Kestrova\\INF\\zorvik.inf"});
    QVERIFY(system.iStarted.isEmpty());
    if (text.isEmpty()) {
        QCOMPARE(messages.iShown.size(), 0);
    } else {
        QCOMPARE(messages.iShown.size(), 1);
        QCOMPARE(messages.iShown.first().text, text);
        QCOMPARE(messages.iShown.first().caption, caption);
        QVERIFY(messages.iShown.first().style == style);
    }
}

void TestDriverTools::rebootNoteOnSuccess_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<bool>("reboot");
    QTest::newRow("success, reboot") << 0u << true;
    QTest::newRow("success, no reboot") << 0u << false;
    QTest::newRow("already there, reboot") << 183u << true;
    QTest::newRow("no device instance, no reboot") << 0xE000020Bu << false;
}

void TestDriverTools::rebootNoteOnSuccess()
{
    QFETCH(quint32, result);
    QFETCH(bool, reboot);
    FakeDriverStore store;
    store.iInstallResult = result;
    store.iReboot = reboot;
    FakeSystem system;
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunPreInstall(Stage::Stage32, store, system, messages), 0u);
    QCOMPARE(messages.iShown.size(), reboot ? 1 : 0);
    if (reboot) {
        QCOMPARE(messages.iShown.first().text, "Please reboot the PC before connecting the PND");
        QCOMPARE(messages.iShown.first().caption, "Note");
        QVERIFY(messages.iShown.first().style == Style(MessageIcon::Information));
    }
    QCOMPARE(system.iRestarts, 0);
}

void TestDriverTools::programPathUnknown()
{
    FakeDriverStore store;
    FakeSystem system;
    system.iHasPath = false;
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunPreInstall(Stage::Stage32, store, system, messages), 1u);
    QVERIFY(store.iCalls.isEmpty());
    QVERIFY(messages.iShown.isEmpty());

    // The uninstaller asks first, then finds it cannot go on.
    QCOMPARE(DriverTools::RunUninstall(store, system, messages), 1u);
    QVERIFY(store.iCalls.isEmpty());
    QCOMPARE(messages.iShown.size(), 1);
}

void TestDriverTools::handOverToThe64BitProgram()
{
    FakeDriverStore store;
    store.iInstallResult = 0xE0000235;
    FakeSystem system;
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunPreInstall(Stage::Stage32, store, system, messages), 0xE0000235u);
    QVERIFY(messages.iShown.isEmpty());
    QCOMPARE(system.iStarted,
             QStringList{"C:\\Program Files\\Kestrova\\x64\\DrvStage64.EXE in C:\\Program Files\\Kestrova"});
}

void TestDriverTools::handOverThatCannotStartIsReported()
{
    FakeDriverStore store;
    store.iInstallResult = 0xE0000235;
    FakeSystem system;
    system.iStarts = false;
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunPreInstall(Stage::Stage32, store, system, messages), 0xE0000235u);
    QCOMPARE(messages.iShown.size(), 1);
    QCOMPARE(messages.iShown.first().text, "Error during pre-install of driver. Error code 3758096949");
    QCOMPARE(messages.iShown.first().caption, "Error");
}

void TestDriverTools::uninstall_data()
{
    QTest::addColumn<quint32>("pathResult");
    QTest::addColumn<quint32>("uninstallResult");
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<quint32>("exitCode");
    QTest::addColumn<bool>("uninstallCalled");
    QTest::addColumn<bool>("nothingToRemove");
    QTest::addColumn<int>("restarts");

    QTest::newRow("removed") << 0u << 0u << false << 0u << true << false << 0;
    QTest::newRow("removed, reboot") << 0u << 0u << true << 0u << true << false << 1;
    QTest::newRow("not in store") << 0xE0000302u << 0u << false << 0u << false << true << 0;
    QTest::newRow("gone before removal") << 0u << 0xE0000302u << false << 0u << true << true << 0;
    QTest::newRow("path lookup fails") << 5u << 0u << false << 5u << false << false << 0;
    QTest::newRow("removal fails") << 0u << 32u << true << 32u << true << false << 0;
}

void TestDriverTools::uninstall()
{
    QFETCH(quint32, pathResult);
    QFETCH(quint32, uninstallResult);
    QFETCH(bool, reboot);
    QFETCH(quint32, exitCode);
    QFETCH(bool, uninstallCalled);
    QFETCH(bool, nothingToRemove);
    QFETCH(int, restarts);

    FakeDriverStore store;
    store.iPathResult = pathResult;
    store.iUninstallResult = uninstallResult;
    store.iReboot = reboot;
    FakeSystem system;
    system.iSeparator = QLatin1Char('/');
    system.iProgramPath = QStringLiteral("/opt/kestrova/x64/DrvPurge64");
    FakeMessageBox messages;
    QCOMPARE(DriverTools::RunUninstall(store, system, messages), exitCode);

    QStringList calls{"path /opt/kestrova/INF/zorvik.inf"};
    if (uninstallCalled) {
        calls << "uninstall /store/zorvik/zorvik.inf 0x24";
    }
    QCOMPARE(store.iCalls, calls);
    QCOMPARE(system.iRestarts, restarts);

    QVERIFY(!messages.iShown.isEmpty());
    const Shown question = messages.iShown.first();
    QCOMPARE(question.text, "This application will uninstall the Zorvik RNDIS device driver");
    QCOMPARE(question.caption, "Note");
    QVERIFY(question.style.buttons == MessageButtons::OkCancel);
    QVERIFY(question.style.cancelIsDefault);
    QCOMPARE(messages.iShown.size(), nothingToRemove ? 2 : 1);
    if (nothingToRemove) {
        QCOMPARE(messages.iShown.last().text, "Driver not found - was it already removed?");
        QCOMPARE(messages.iShown.last().caption, "Nothing to remove");
        QVERIFY(messages.iShown.last().style == Style(MessageIcon::None));
    }
}

void TestDriverTools::cancelledUninstallTouchesNothing()
{
    FakeDriverStore store;
    FakeSystem system;
    FakeMessageBox messages;
    messages.iAnswer = MessageAnswer::Cancel;
    QCOMPARE(DriverTools::RunUninstall(store, system, messages), 0u);
    QVERIFY(store.iCalls.isEmpty());
    QCOMPARE(messages.iShown.size(), 1);
}

QTEST_GUILESS_MAIN(TestDriverTools)
#include "DriverToolsTest.moc"
