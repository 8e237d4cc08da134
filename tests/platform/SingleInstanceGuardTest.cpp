#include "SingleInstanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Platform;

class SingleInstanceGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStartEndsAndUnhidesTheFirst();
    void lockOfACrashedInstanceIsTakenOver();
    void guardInOneProcess();
    void startsInABurstShowTheProgramOnce();
    void withoutARuntimeFolderAPrivateTemporaryFolderIsUsed();
    void anUnsafeTemporaryFolderGivesWayToOneAtHome_data();
    void anUnsafeTemporaryFolderGivesWayToOneAtHome();

private:
    QProcess* Start();
    static bool WaitForLine(QProcess& process, const QByteArray& line);

    std::unique_ptr<QTemporaryDir> iRuntime;
    std::vector<std::unique_ptr<QProcess>> iRunning;
    QByteArray iSavedTmp;
};

void SingleInstanceGuardTest::init()
{
    iRuntime = std::make_unique<QTemporaryDir>(); // 0700, like a session's runtime folder
    QVERIFY(iRuntime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(iRuntime->path()));
    iSavedTmp = qgetenv("TMPDIR");
}

void SingleInstanceGuardTest::cleanup()
{
    for (const auto& process : iRunning) {
        process->kill();
        process->waitForFinished();
    }
    iRunning.clear();
    if (iSavedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", iSavedTmp);
}

QProcess* SingleInstanceGuardTest::Start()
{
    iRunning.push_back(std::make_unique<QProcess>());
    QProcess* process = iRunning.back().get();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(KESTROVA_SINGLE_INSTANCE_HELPER), {QStringLiteral("KestrovaTest")});
    return process;
}

bool SingleInstanceGuardTest::WaitForLine(QProcess& process, const QByteArray& line)
{
    for (;;) {
        while (process.canReadLine()) {
            if (process.readLine().trimmed() == line)
                return true;
        }
        if (!process.waitForReadyRead(10000))
            return false;
    }
}

void SingleInstanceGuardTest::secondStartEndsAndUnhidesTheFirst()
{
    auto first = Start();
    QVERIFY(WaitForLine(*first, "first"));

    for (int start = 0; start < 2; ++start) {
        auto second = Start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), EEXIST);
        QVERIFY(WaitForLine(*first, "unhide"));
    }
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceGuardTest::lockOfACrashedInstanceIsTakenOver()
{
    auto crashed = Start();
    QVERIFY(WaitForLine(*crashed, "first"));
    crashed->kill(); // no clean-up: lock and socket files stay behind
    QVERIFY(crashed->waitForFinished());
    QVERIFY(QFileInfo::exists(iRuntime->filePath(QStringLiteral("KestrovaTest.socket"))));

    auto next = Start();
    QVERIFY(WaitForLine(*next, "first"));
    auto later = Start();
    QVERIFY(later->waitForFinished(10000));
    QCOMPARE(later->exitCode(), EEXIST);
    QVERIFY(WaitForLine(*next, "unhide"));
}

void SingleInstanceGuardTest::guardInOneProcess()
{
    SingleInstanceGuard guard(QStringLiteral("KestrovaTest"));
    QSignalSpy unhidden(&guard, &SingleInstanceGuard::unhide);
    QVERIFY(guard.Acquire());
    QVERIFY(guard.Acquire()); // held already
    QVERIFY(guard.IsHeld());

    // Another program's guard does not get in the way.
    SingleInstanceGuard other(QStringLiteral("KestrovaOther"));
    QVERIFY(other.Acquire());

    auto second = Start();
    QVERIFY(second->waitForStarted());
    QTRY_COMPARE(unhidden.count(), 1);
    QTRY_COMPARE(second->state(), QProcess::NotRunning);
    QCOMPARE(second->exitCode(), EEXIST);

    guard.Stop();
    QVERIFY(!guard.IsHeld());
    QVERIFY(!QFileInfo::exists(iRuntime->filePath(QStringLiteral("KestrovaTest.socket"))));
    auto next = Start();
    QVERIFY(WaitForLine(*next, "first"));
    QVERIFY(!guard.Acquire());
    QCOMPARE(guard.LastError(), EEXIST);
    QVERIFY(WaitForLine(*next, "unhide"));
}

void SingleInstanceGuardTest::startsInABurstShowTheProgramOnce()
{
    SingleInstanceGuard guard(QStringLiteral("KestrovaTest"));
    QSignalSpy unhidden(&guard, &SingleInstanceGuard::unhide);
    QVERIFY(guard.Acquire());
    // The guard sees the three requests only when the event loop runs again,
    // so they arrive together.
    for (int start = 0; start < 3; ++start) {
        QProcess* second = Start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), EEXIST);
    }
    // One at once, the other two folded into one more.
    QTRY_COMPARE(unhidden.count(), 2);
}

void SingleInstanceGuardTest::withoutARuntimeFolderAPrivateTemporaryFolderIsUsed()
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Unset, or a folder that others may read: neither is the session's.
    QTemporaryDir shared;
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther));
    for (const QByteArray& runtime : {QByteArray(), QFile::encodeName(shared.path())}) {
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
        SingleInstanceGuard guard(QStringLiteral("KestrovaTest"));
        QVERIFY(guard.Acquire());
        const QString folder = tmp.filePath(QStringLiteral("kestrova-%1").arg(::getuid()));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/KestrovaTest.lock")));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QVERIFY(QDir(shared.path()).isEmpty());
    }
}

void SingleInstanceGuardTest::anUnsafeTemporaryFolderGivesWayToOneAtHome_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("stateHome");
    // Someone else could swap the files, or keep us from starting at all.
    QTest::newRow("others may write") << uint(::getuid()) << 0777u << false;
    QTest::newRow("another user's") << 12345u << 0700u << false;
    QTest::newRow("another user's, with a state folder") << 12345u << 0700u << true;
}

void SingleInstanceGuardTest::anUnsafeTemporaryFolderGivesWayToOneAtHome()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(bool, stateHome);
    if (owner != ::getuid() && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir tmp;
    QTemporaryDir home;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    if (stateHome)
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    else
        qunsetenv("XDG_STATE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        if (savedState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", savedState);
    });
    const QByteArray folder = QFile::encodeName(tmp.filePath(QStringLiteral("kestrova-%1").arg(::getuid())));
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    QCOMPARE(::chmod(folder.constData(), mode), 0);
    QCOMPARE(::chown(folder.constData(), owner, owner), 0);

    SingleInstanceGuard guard(QStringLiteral("KestrovaTest"));
    QVERIFY(guard.Acquire());
    QVERIFY(guard.IsHeld());
    // Nothing of ours went into the other folder.
    QVERIFY(QDir(QFile::decodeName(folder)).isEmpty());
    const QString ours =
        home.filePath(stateHome ? QStringLiteral("state/kestrova") : QStringLiteral(".cache/kestrova"));
    QVERIFY(QFileInfo::exists(ours + QStringLiteral("/KestrovaTest.lock")));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(ours).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // A second start finds the first there.
    SingleInstanceGuard second(QStringLiteral("KestrovaTest"));
    QVERIFY(!second.Acquire());
    QCOMPARE(second.LastError(), EEXIST);
}

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)
#include "SingleInstanceGuardTest.moc"
