#include "AdminRights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using namespace Platform::AdminRights;
using Action = Decision::Action;

namespace {

// Whether a user without any rights of ours can reach and run the file.
bool OthersCanRun(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
        return false;
    for (QDir dir = QFileInfo(path).dir(); !dir.isRoot(); dir.cdUp()) {
        if (::stat(QFile::encodeName(dir.path()).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

} // namespace

class AdminRightsTest : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void environmentForTheUser();
    void environmentWithoutRuntimeFolder();

    void rootStartsItselfAgainAsTheUser();
    void rootWithoutAUserRunsOnWithAWarning();

private:
    void RunHelper(const QProcessEnvironment& environment, const QStringList& arguments, QStringList& report,
                   QByteArray& errors);
};

void AdminRightsTest::decision_data()
{
    QTest::addColumn<uint>("euid");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<Action>("action");
    QTest::addColumn<uint>("uid");

    const auto env = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
        Environment environment;
        for (const auto& [name, value] : pairs)
            environment.insert(QLatin1String(name), QLatin1String(value));
        return environment;
    };
    QTest::newRow("a user") << 1000u << env({}) << Action::RunOn << 0u;
    QTest::newRow("a user with a stale sudo mark")
        << 1000u << env({{"SUDO_UID", "1001"}}) << Action::RunOn << 0u;
    QTest::newRow("root logged in") << 0u << env({}) << Action::RunOnWithWarning << 0u;
    QTest::newRow("sudo") << 0u << env({{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}}) << Action::RestartAsUser
                          << 1000u;
    QTest::newRow("pkexec") << 0u << env({{"PKEXEC_UID", "1001"}}) << Action::RestartAsUser << 1001u;
    QTest::newRow("pkexec before sudo")
        << 0u << env({{"PKEXEC_UID", "1001"}, {"SUDO_UID", "1000"}}) << Action::RestartAsUser << 1001u;
    QTest::newRow("pkexec by root, through sudo")
        << 0u << env({{"PKEXEC_UID", "0"}, {"SUDO_UID", "1000"}}) << Action::RestartAsUser << 1000u;
    QTest::newRow("sudo by root") << 0u << env({{"SUDO_UID", "0"}}) << Action::RunOnWithWarning << 0u;
    QTest::newRow("not a number") << 0u << env({{"SUDO_UID", "1000x"}}) << Action::RunOnWithWarning << 0u;
    QTest::newRow("empty") << 0u << env({{"SUDO_UID", ""}}) << Action::RunOnWithWarning << 0u;
    QTest::newRow("negative") << 0u << env({{"SUDO_UID", "-5"}}) << Action::RunOnWithWarning << 0u;
    QTest::newRow("the no-user id") << 0u << env({{"SUDO_UID", "4294967295"}}) << Action::RunOnWithWarning
                                    << 0u;
    QTest::newRow("too large") << 0u << env({{"SUDO_UID", "4294967296"}}) << Action::RunOnWithWarning << 0u;
}

void AdminRightsTest::decision()
{
    QFETCH(uint, euid);
    QFETCH(Environment, environment);
    QFETCH(Action, action);
    QFETCH(uint, uid);

    const Decision decision = Decide(euid, environment);
    QCOMPARE(decision.action, action);
    if (action == Action::RestartAsUser)
        QCOMPARE(decision.uid, uid);
    if (action != Action::RunOn)
        QVERIFY(!decision.reason.isEmpty());
}

void AdminRightsTest::environmentForTheUser()
{
    Environment current;
    current.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    current.insert(QStringLiteral("USER"), QStringLiteral("root"));
    current.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    current.insert(QStringLiteral("MAIL"), QStringLiteral("/var/mail/root"));
    current.insert(QStringLiteral("SUDO_UID"), QStringLiteral("1000"));
    current.insert(QStringLiteral("SUDO_GID"), QStringLiteral("1000"));
    current.insert(QStringLiteral("SUDO_USER"), QStringLiteral("anna"));
    current.insert(QStringLiteral("SUDO_COMMAND"), QStringLiteral("/usr/bin/KestrovaDesk"));
    current.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    current.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    current.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/home/anna/.Xauthority"));
    current.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/0"));
    current.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/root/.config"));
    current.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/home/anna/.cache"));
    current.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    current.insert(QStringLiteral("KESTROVA_PROFILE"), QStringLiteral("/home/anna/profile"));
    const Account anna{1000, 1000, QStringLiteral("anna"), QStringLiteral("/home/anna"),
                       QStringLiteral("/bin/bash")};

    const Environment built = BuildUserEnvironment(current, anna, QStringLiteral("/run/user/1000"));

    Environment expected;
    expected.insert(QStringLiteral("HOME"), QStringLiteral("/home/anna"));
    expected.insert(QStringLiteral("USER"), QStringLiteral("anna"));
    expected.insert(QStringLiteral("LOGNAME"), QStringLiteral("anna"));
    expected.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    expected.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    expected.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    expected.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/home/anna/.Xauthority"));
    expected.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000"));
    expected.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                    QStringLiteral("unix:path=/run/user/1000/bus"));
    expected.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/home/anna/.cache"));
    expected.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    expected.insert(QStringLiteral("KESTROVA_PROFILE"), QStringLiteral("/home/anna/profile"));
    QCOMPARE(built, expected);

    // A session bus that was handed on is the one to use.
    current.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:abstract=/tmp/dbus-1"));
    QCOMPARE(BuildUserEnvironment(current, anna, QStringLiteral("/run/user/1000"))
                 .value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
             QStringLiteral("unix:abstract=/tmp/dbus-1"));
}

void AdminRightsTest::environmentWithoutRuntimeFolder()
{
    Environment current;
    current.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/0"));
    current.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("1000"));
    // A folder that only starts like the home is not in it.
    current.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/home/annabel/.local/share"));
    const Account anna{1000, 1000, QStringLiteral("anna"), QStringLiteral("/home/anna"), QString()};

    const Environment built = BuildUserEnvironment(current, anna, std::nullopt);
    QVERIFY(!built.contains(QStringLiteral("XDG_RUNTIME_DIR")));
    QVERIFY(!built.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    QVERIFY(!built.contains(QStringLiteral("PKEXEC_UID")));
    QVERIFY(!built.contains(QStringLiteral("XDG_DATA_HOME")));
    QVERIFY(!built.contains(QStringLiteral("SHELL")));
    QCOMPARE(built.value(QStringLiteral("HOME")), QStringLiteral("/home/anna"));
}

void AdminRightsTest::RunHelper(const QProcessEnvironment& environment, const QStringList& arguments,
                                QStringList& report, QByteArray& errors)
{
    QTemporaryDir dir;
    // The copy runs as another user and must be able to write its report.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString reportFile = dir.filePath(QStringLiteral("report"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setWorkingDirectory(dir.path());
    helper.start(QStringLiteral(KESTROVA_ADMIN_RIGHTS_HELPER), QStringList{reportFile} + arguments);
    QVERIFY(helper.waitForFinished(30000));
    errors = helper.readAllStandardError();
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, errors.constData());
    // The copy may still be running after the first process has ended.
    QFile file(reportFile);
    QTRY_VERIFY_WITH_TIMEOUT(file.exists(), 30000);
    QVERIFY(file.open(QIODevice::ReadOnly));
    report = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void AdminRightsTest::rootStartsItselfAgainAsTheUser()
{
    if (::geteuid() != 0)
        QSKIP("dropping rights needs the test to run as root");
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user \"nobody\" to return to");
    if (!OthersCanRun(QStringLiteral(KESTROVA_ADMIN_RIGHTS_HELPER)))
        QSKIP("the build folder is closed to other users, so \"nobody\" cannot run the helper");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SUDO_UID"), QString::number(nobody->pw_uid));
    environment.insert(QStringLiteral("SUDO_USER"), QStringLiteral("nobody"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":42"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/bus"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/root/.config"));

    QStringList report;
    QByteArray errors;
    RunHelper(environment, {QStringLiteral("two words"), QStringLiteral("--option=x")}, report, errors);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(report.contains(QStringLiteral("uid=%1").arg(nobody->pw_uid)), qPrintable(report.join(' ')));
    QVERIFY(report.contains(QStringLiteral("euid=%1").arg(nobody->pw_uid)));
    QVERIFY(report.contains(QStringLiteral("gid=%1").arg(nobody->pw_gid)));
    QVERIFY(report.contains(QStringLiteral("env:HOME=%1").arg(QFile::decodeName(nobody->pw_dir))));
    QVERIFY(report.contains(QStringLiteral("env:USER=nobody")));
    QVERIFY(report.contains(QStringLiteral("env:LOGNAME=nobody")));
    QVERIFY(report.contains(QStringLiteral("env:DISPLAY=:42")));
    QVERIFY(report.contains(QStringLiteral("env:DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")));
    QVERIFY(!report.filter(QStringLiteral("env:SUDO_")).size());
    QVERIFY(!report.filter(QStringLiteral("env:XDG_CONFIG_HOME=")).size());
    QCOMPARE(report.filter(QStringLiteral("arg=")),
             (QStringList{QStringLiteral("arg=two words"), QStringLiteral("arg=--option=x")}));
    QVERIFY(errors.isEmpty());
}

void AdminRightsTest::rootWithoutAUserRunsOnWithAWarning()
{
    if (::geteuid() != 0)
        QSKIP("needs the test to run as root");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SUDO_UID"));
    environment.remove(QStringLiteral("PKEXEC_UID"));

    QStringList report;
    QByteArray errors;
    RunHelper(environment, {}, report, errors);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(report.contains(QStringLiteral("uid=0")));
    QVERIFY2(errors.contains("Running as root"), errors.constData());
}

QTEST_GUILESS_MAIN(AdminRightsTest)
#include "AdminRightsTest.moc"
