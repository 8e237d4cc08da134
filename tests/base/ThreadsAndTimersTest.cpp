#include "ISupporterInstance.h"
#include "Logger.h"
#include "RegisteredThread.h"
#include "RegisteredTimer.h"
#include "SingletonHook.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <type_traits>
#include <vector>

namespace {

class PollingThread : public RegisteredThread
{
public:
    using RegisteredThread::RegisteredThread;

protected:
    void run() override
    {
        while (!IsInterrupted())
            msleep(1);
    }
};

class Receiver : public QObject
{
    Q_OBJECT

public:
    int iCalls = 0;

public Q_SLOTS:
    void onTimeout() { ++iCalls; }
};

class NamedInstance : public ISupporterInstance
{
public:
    NamedInstance(QString name, QStringList* deleted) : iName(std::move(name)), iDeleted(deleted) {}
    void Delete() override
    {
        *iDeleted << iName;
        delete this;
    }

private:
    QString iName;
    QStringList* iDeleted;
};

} // namespace

class ThreadsAndTimersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void threadsAreListedWhileTheyLive();
    void logThreadsWritesOneLinePerThread();
    void interruptionEndsAPollingThread();
    void destroyingARunningThreadWarnsAndStopsIt();
    void listStaysConsistentWhenThreadsComeAndGo();

    void singleShotCallsTheSlotOnce();
    void singleShotWithAMemberFunction();
    void cleanupCancelsPendingTimers();
    void cleanupRecursion();
    void cleanupLeavesPlainTimersAlone();
    void cleanupTimerCancelsOnlyADirectChild();

    void hookLooksUpAndDeletesInNameOrder();
    void firstInstalledHookStays();
    void installingNoHookKeepsTheWayOpen();

private:
    QStringList LogLines() const;

    QTemporaryDir iDir;
    QString iLog;
};

void ThreadsAndTimersTest::initTestCase()
{
    iLog = iDir.filePath(QStringLiteral("Log.txt"));
    Logger::SetLoggerFileName(iLog);
    Logger::GetInstance().SetLevel(0xff);
}

void ThreadsAndTimersTest::init()
{
    QFile::remove(iLog);
}

QStringList ThreadsAndTimersTest::LogLines() const
{
    QFile file(iLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void ThreadsAndTimersTest::threadsAreListedWhileTheyLive()
{
    QVERIFY(RegisteredThread::ThreadNames().isEmpty());
    {
        PollingThread first(nullptr, QStringLiteral("first"));
        PollingThread second(nullptr, QStringLiteral("second"));
        QCOMPARE(RegisteredThread::ThreadNames(),
                 QStringList({QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(first.Name(), QStringLiteral("first"));
    }
    QVERIFY(RegisteredThread::ThreadNames().isEmpty());
}

void ThreadsAndTimersTest::logThreadsWritesOneLinePerThread()
{
    RegisteredThread::LogThreads();
    QVERIFY(LogLines().isEmpty());

    PollingThread idle(nullptr, QStringLiteral("idle"));
    PollingThread busy(nullptr, QStringLiteral("busy"));
    busy.start();
    RegisteredThread::LogThreads();
    busy.SetInterrupted();
    QVERIFY(busy.wait(10000));

    const QStringList lines = LogLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].endsWith(
        QLatin1String("|30|Warning|RegisteredThread::LogThreads|Thread: idle, running: 0")));
    QVERIFY(lines[1].endsWith(
        QLatin1String("|30|Warning|RegisteredThread::LogThreads|Thread: busy, running: 1")));
    QVERIFY(lines[2].endsWith(QLatin1String("|10|Information|RegisteredThread::SetInterrupted|busy")));
}

void ThreadsAndTimersTest::interruptionEndsAPollingThread()
{
    PollingThread thread(nullptr, QStringLiteral("worker"));
    QVERIFY(!thread.IsInterrupted());
    thread.start();
    QVERIFY(thread.isRunning());
    thread.SetInterrupted();
    QVERIFY(thread.IsInterrupted());
    QVERIFY(thread.wait(10000));
}

void ThreadsAndTimersTest::destroyingARunningThreadWarnsAndStopsIt()
{
    auto* thread = new PollingThread(nullptr, QStringLiteral("forgotten"));
    thread->start();
    delete thread; // must not take the process down
    QVERIFY(LogLines().last().endsWith(
        QLatin1String("|30|Warning|RegisteredThread|Thread: forgotten destroyed while running")));
    QVERIFY(RegisteredThread::ThreadNames().isEmpty());
}

void ThreadsAndTimersTest::listStaysConsistentWhenThreadsComeAndGo()
{
    Logger::GetInstance().SetLevel(Logger::kDefaultLevel);
    constexpr int kSpawners = 6;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<QThread>> spawners;
    for (int s = 0; s < kSpawners; ++s) {
        spawners.emplace_back(QThread::create([s] {
            for (int i = 0; i < kRounds; ++i) {
                PollingThread thread(nullptr, QStringLiteral("t%1-%2").arg(s).arg(i));
                if (i % 10 == 0) {
                    thread.start();
                    thread.SetInterrupted();
                    thread.wait();
                }
                RegisteredThread::ThreadNames();
            }
        }));
        spawners.back()->start();
    }
    for (int i = 0; i < 100; ++i)
        RegisteredThread::LogThreads();
    for (auto& spawner : spawners)
        QVERIFY(spawner->wait(60000));
    QVERIFY(RegisteredThread::ThreadNames().isEmpty());
    Logger::GetInstance().SetLevel(0xff);
}

void ThreadsAndTimersTest::singleShotCallsTheSlotOnce()
{
    Receiver receiver;
    RegisteredTimer* timer = RegisteredTimer::singleShot(10, &receiver, SLOT(onTimeout()));
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->parent(), &receiver);
    QTRY_COMPARE(receiver.iCalls, 1);
    QTest::qWait(50);
    QCOMPARE(receiver.iCalls, 1);
    // It stays a child until cancelled.
    QCOMPARE(receiver.findChildren<RegisteredTimer*>().size(), 1);
}

void ThreadsAndTimersTest::singleShotWithAMemberFunction()
{
    Receiver receiver;
    RegisteredTimer::singleShot(0, &receiver, &Receiver::onTimeout);
    QTRY_COMPARE(receiver.iCalls, 1);
}

void ThreadsAndTimersTest::cleanupCancelsPendingTimers()
{
    Receiver receiver;
    RegisteredTimer::singleShot(20, &receiver, SLOT(onTimeout()));
    RegisteredTimer::singleShot(20, &receiver, SLOT(onTimeout()));
    QCOMPARE(receiver.findChildren<RegisteredTimer*>().size(), 2);
    RegisteredTimer::Cleanup(&receiver, false);
    RegisteredTimer::Cleanup(nullptr, true);
    QTest::qWait(80);
    QCOMPARE(receiver.iCalls, 0);
    QTRY_VERIFY(receiver.findChildren<RegisteredTimer*>().isEmpty());
}

void ThreadsAndTimersTest::cleanupRecursion()
{
    Receiver top;
    auto* child = new Receiver;
    child->setParent(&top);
    auto* grandchild = new Receiver;
    grandchild->setParent(child);
    RegisteredTimer::singleShot(30, grandchild, SLOT(onTimeout()));

    RegisteredTimer::Cleanup(&top, false);
    QTRY_COMPARE(grandchild->iCalls, 1);

    RegisteredTimer::singleShot(30, grandchild, SLOT(onTimeout()));
    RegisteredTimer::Cleanup(&top, true);
    QTest::qWait(80);
    QCOMPARE(grandchild->iCalls, 1);
}

void ThreadsAndTimersTest::cleanupLeavesPlainTimersAlone()
{
    Receiver receiver;
    auto* plain = new QTimer(&receiver);
    plain->setSingleShot(true);
    connect(plain, &QTimer::timeout, &receiver, &Receiver::onTimeout);
    plain->start(20);
    RegisteredTimer::Cleanup(&receiver, true);
    QTRY_COMPARE(receiver.iCalls, 1);
}

void ThreadsAndTimersTest::cleanupTimerCancelsOnlyADirectChild()
{
    Receiver receiver;
    Receiver other;
    RegisteredTimer* timer = RegisteredTimer::singleShot(30, &receiver, SLOT(onTimeout()));
    RegisteredTimer::CleanupTimer(timer, &other);
    RegisteredTimer::CleanupTimer(timer, nullptr);
    QVERIFY(timer->isActive());

    RegisteredTimer* second = RegisteredTimer::singleShot(30, &receiver, SLOT(onTimeout()));
    RegisteredTimer::CleanupTimer(second, &receiver);
    QVERIFY(!second->isActive());
    QTRY_COMPARE(receiver.iCalls, 1);
}

void ThreadsAndTimersTest::hookLooksUpAndDeletesInNameOrder()
{
    // A copy would delete the same instances a second time.
    static_assert(!std::is_copy_constructible_v<SingletonHook> && !std::is_copy_assignable_v<SingletonHook>);
    QStringList deleted;
    {
        SingletonHook hook;
        QVERIFY(!hook.GetInstance(QStringLiteral("Unknown")));
        hook.SetInstance(QStringLiteral("SystemConfig"),
                         new NamedInstance(QStringLiteral("SystemConfig"), &deleted));
        hook.SetInstance(QStringLiteral("DeviceNavFactory"),
                         new NamedInstance(QStringLiteral("DeviceNavFactory"), &deleted));
        auto* replaced = new NamedInstance(QStringLiteral("Alpha"), &deleted);
        hook.SetInstance(QStringLiteral("Alpha"), replaced);
        QCOMPARE(hook.GetInstance(QStringLiteral("Alpha")), replaced);
        QVERIFY(!hook.GetInstance(QStringLiteral("alpha")));
    }
    QCOMPARE(deleted, QStringList({QStringLiteral("Alpha"), QStringLiteral("DeviceNavFactory"),
                                   QStringLiteral("SystemConfig")}));
}

void ThreadsAndTimersTest::firstInstalledHookStays()
{
    QStringList deleted; // outlives the hooks, which write into it
    SingletonHook first;
    SingletonHook second;
    HookedSingleton::InstallHook(&first);
    HookedSingleton::InstallHook(&second);
    QCOMPARE(HookedSingleton::GetInstance(), &first);

    auto* shared = HookedSingleton::Shared<NamedInstance>(QStringLiteral("Shared"), [&deleted] {
        return new NamedInstance(QStringLiteral("Shared"), &deleted);
    });
    QCOMPARE(first.GetInstance(QStringLiteral("Shared")), shared);
    QCOMPARE(HookedSingleton::Shared<NamedInstance>(QStringLiteral("Shared"), [] { return nullptr; }),
             shared);
    HookedSingleton::UninstallHook();
    QVERIFY(!HookedSingleton::GetInstance());
}

void ThreadsAndTimersTest::installingNoHookKeepsTheWayOpen()
{
    // A plug-in handed no hook passes that on; the program's own hook must
    // still take effect afterwards.
    QVERIFY(!HookedSingleton::GetInstance());
    HookedSingleton::InstallHook(nullptr);
    QVERIFY(!HookedSingleton::GetInstance());
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    QCOMPARE(HookedSingleton::GetInstance(), &hook);
    HookedSingleton::UninstallHook();
}

QTEST_GUILESS_MAIN(ThreadsAndTimersTest)
#include "ThreadsAndTimersTest.moc"
