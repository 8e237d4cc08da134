#include "Road.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStorageInfo>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kMap = QStringLiteral("maps/europe.pkg");
const QString kVoice = QStringLiteral("voices/en_GB.voice");

// Why this process has no mounts of its own; empty once it has.
QString sNoPrivateMounts = QStringLiteral("not tried");

bool WriteProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Gives the process mounts of its own, so that a small filesystem can go under
// the program's cache without the machine seeing it: a mount namespace when
// the process may make one (root), else one inside a user namespace of its
// own, with this user mapped to itself. Must run while the process has one
// thread only.
QString EnterPrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const QByteArray uid = QByteArray::number(::geteuid());
        const QByteArray gid = QByteArray::number(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of its own: %1")
                .arg(QString::fromLocal8Bit(strerror(errno)));
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1") ||
            !WriteProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1"))
            return QStringLiteral("user namespace without an identity: %1")
                .arg(QString::fromLocal8Bit(strerror(errno)));
    }
    // What the test mounts stays in here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts not private: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return QString();
}

// One entry of the cache's status file.
struct CacheEntry
{
    int index = -1;
    qint64 contentLength = 0;
    qint64 cacheLength = 0;
    int statusCode = 0;
};

// The status file's entry for the maker's file, as the status file says now.
CacheEntry EntryFor(const QString& cacheFolder, const QString& file)
{
    QFile status(cacheFolder + QStringLiteral("/cache-status.xml"));
    CacheEntry entry;
    if (!status.open(QIODevice::ReadOnly))
        return entry;
    QXmlStreamReader reader(&status);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("url"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.value(QStringLiteral("href")).endsWith(QLatin1Char('/') + file))
            continue;
        entry.index = attributes.value(QStringLiteral("index")).toInt();
        entry.contentLength = attributes.value(QStringLiteral("contentLength")).toLongLong();
        entry.cacheLength = attributes.value(QStringLiteral("cacheLength")).toLongLong();
        entry.statusCode = attributes.value(QStringLiteral("statusCode")).toInt();
        break;
    }
    return entry;
}

QString ContentFile(const QString& cacheFolder, const CacheEntry& entry)
{
    return cacheFolder + QStringLiteral("/content") + QString::number(entry.index);
}

// Every capture of the pattern in the lines of the text, in order.
QStringList Captures(const QString& text, const QString& pattern)
{
    const QRegularExpression expression(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                        QRegularExpression::MultilineOption);
    QStringList captures;
    for (auto it = expression.globalMatch(text); it.hasNext();)
        captures << it.next().captured(1);
    return captures;
}

// The states the program went through, in order.
QStringList States(const RoadProcess& program)
{
    return Captures(program.Output(), QStringLiteral("KestrovaDesk: state (\\w+)"));
}

// Whether the states hold the wanted ones in this order (others may come between).
bool InOrder(const QStringList& states, const QStringList& wanted)
{
    qsizetype next = 0;
    for (const QString& state : states) {
        if (next < wanted.size() && state == wanted.at(next))
            ++next;
    }
    return next == wanted.size();
}

} // namespace

// The road of a unit when the computer it runs on fails the program: the disk
// of its cache fills up, or the program is killed in the middle of a
// download. Each time the program ends where it would have ended without the
// fault, and the unit gets every file whole.
class RoadUnderLocalFaultsTest : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object exists, while the process has one thread.
    static void initMain() { sNoPrivateMounts = EnterPrivateMounts(); }

private slots:
    void init()
    {
        iRoad = std::make_unique<Road>();
        QVERIFY(iRoad->IsValid());
        iRoad->files = {{kMap, Road::RandomBytes(3 * 1024 * 1024)}, {kVoice, Road::RandomBytes(700 * 1024)}};
    }

    void cleanup()
    {
        // The program goes before the disk it writes to.
        if (iRoad)
            iRoad->program.reset();
        if (!iMounted.isEmpty())
            ::umount2(QFile::encodeName(iMounted).constData(), MNT_DETACH);
        iMounted.clear();
        iRoad.reset();
    }

    void aFullDiskHoldsTheCacheUntilSpaceIsFreed_data()
    {
        QTest::addColumn<bool>("midway");
        QTest::newRow("no room for the map") << false;
        QTest::newRow("the disk fills while the map comes in") << true;
    }

    // The disk of the cache is full: the cache stops and waits, keeping what
    // it has; once the user frees space it carries on from there, and the
    // unit installs.
    void aFullDiskHoldsTheCacheUntilSpaceIsFreed()
    {
        QFETCH(bool, midway);
        Road& road = *iRoad;
        if (!sNoPrivateMounts.isEmpty())
            QSKIP(qPrintable(
                QStringLiteral("no small disk for the cache: it needs a mount namespace of the "
                               "test's own (root with CAP_SYS_ADMIN, or user namespaces allowed): %1")
                    .arg(sNoPrivateMounts)));
        const QString disk = road.Path(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") !=
            0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small disk for the cache: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
        iMounted = disk;
        const QString cache = disk + QStringLiteral("/Cache");

        // Either room for the checksums and not for the map with the cache's
        // margin of 1 MiB, or room for everything until the test takes the
        // rest while the map comes in. The fillers lie beside the cache
        // folder, where the cache's clean-up leaves them alone.
        const QString filler = disk + QStringLiteral("/filler");
        const QString rest = disk + QStringLiteral("/rest");
        const qint64 available = QStorageInfo(disk).bytesAvailable();
        QVERIFY2(available > 7 * kMiB, qPrintable(QString::number(available)));
        QVERIFY(Road::WriteFile(filler, QByteArray(int(available - (midway ? 6 : 2) * kMiB), 'f')));

        QJsonObject slowMap;
        if (midway) {
            slowMap.insert(
                "faults", QJsonObject{{"/" + kMap,
                                       QJsonObject{{"action", "slow"}, {"rate", 128 * 1024}, {"times", 1}}}});
        }
        QVERIFY(road.StartServices(slowMap));
        QVERIFY(road.StartUnit({QStringLiteral("--install-ms"), QStringLiteral("1500")}));
        QVERIFY(road.StartProgram(QStringLiteral("[App]\nCacheFolder=%1\n").arg(cache), ScaledTime()));
        QVERIFY(road.Announce(QStringLiteral("connect")));
        if (midway) {
            QVERIFY2(WaitUntil(
                         [&] {
                             const CacheEntry map = EntryFor(cache, kMap);
                             return map.index > 0 && QFileInfo(ContentFile(cache, map)).size() >= 256 * 1024;
                         },
                         60000),
                     qPrintable(road.program->Output() + road.services->Output()));
            QVERIFY(FillUp(rest));
        }
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (BusyCachingNoDiskSpace)"), 60000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.services->Output()));

        // The check of the disk comes round and finds it still full: the
        // cache stays stopped. What it has of the map is the map's start,
        // and none at all when the map never fitted.
        QVERIFY2(WaitUntil([&] { return road.Log().count("Not enough free disk space yet") >= 1; }, 30000),
                 road.Log().constData());
        QCOMPARE(States(*road.program).constLast(), QStringLiteral("BusyCachingNoDiskSpace"));
        const CacheEntry map = EntryFor(cache, kMap);
        QVERIFY(map.index > 0);
        const QByteArray kept = Road::ReadFile(ContentFile(cache, map));
        QCOMPARE(kept.isEmpty(), !midway);
        QVERIFY(road.files.value(kMap).startsWith(kept));
        QVERIFY(kept.size() < road.files.value(kMap).size());

        // The user frees space: the cache asks for the rest of the map and
        // the unit installs.
        const qsizetype freed = road.services->Output().size();
        QVERIFY(QFile::remove(filler));
        QFile::remove(rest);
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));
        const QStringList states = States(*road.program);
        QVERIFY2(InOrder(states, {QStringLiteral("BusyCaching"), QStringLiteral("BusyCachingNoDiskSpace"),
                                  QStringLiteral("BusyCaching"), QStringLiteral("InstallCompleted")}),
                 qPrintable(states.join(QLatin1Char(' '))));
        VerifyResumedFrom(road.services->Output().mid(freed), kept.size());
        VerifyNothingLost(cache);
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        // A disk full to the last byte leaves no room for the status file either.
        VerifyCleanExit(midway ? QByteArray("No space left on device") : QByteArray());
    }

    // Killed at about half of the map, the program started again asks the
    // maker only for the rest from what its status file counts: at most one
    // checkpoint's worth (8 MiB) before the bytes its cache held.
    void aKilledProgramResumesItsDownload()
    {
        Road& road = *iRoad;
        road.files[kMap] = Road::RandomBytes(int(24 * kMiB));
        // The map comes slowly the first time only, so that the program is
        // still fetching it when it dies; slower than 8 MiB in 2 s, so that
        // the byte rule sets the checkpoints.
        QVERIFY(road.StartServices(QJsonObject{
            {"faults",
             QJsonObject{{"/" + kMap, QJsonObject{{"action", "slow"}, {"rate", 3 * kMiB}, {"times", 1}}}}}}));
        QVERIFY(road.StartUnit({QStringLiteral("--install-ms"), QStringLiteral("1500")}));
        QVERIFY(road.StartProgram(QString(), ScaledTime()));
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (BusyCaching)"), 60000).isEmpty(),
                 qPrintable(road.program->Output()));

        // The status file has recorded the voice and part of the map, the
        // map is about half there, then the program dies.
        const QString cache = road.ProfilePath(QStringLiteral("Cache"));
        QVERIFY2(WaitUntil(
                     [&] {
                         const CacheEntry map = EntryFor(cache, kMap);
                         return map.statusCode == 206 && map.cacheLength >= 8 * kMiB &&
                                QFileInfo(ContentFile(cache, map)).size() >= 12 * kMiB &&
                                EntryFor(cache, kVoice).statusCode == 200;
                     },
                     60000),
                 qPrintable(road.services->Output()));
        QVERIFY(road.program->Kill());
        const CacheEntry recorded = EntryFor(cache, kMap);
        // What reached the disk is the start of the map, with every byte the
        // status file counts, and at most 8 MiB that came after it was written.
        const QByteArray kept = Road::ReadFile(ContentFile(cache, recorded));
        QVERIFY2(
            kept.size() >= recorded.cacheLength && kept.size() - recorded.cacheLength <= 8 * kMiB &&
                kept.size() < road.files.value(kMap).size(),
            qPrintable(QStringLiteral("%1 kept, %2 recorded").arg(kept.size()).arg(recorded.cacheLength)));
        QVERIFY(road.files.value(kMap).startsWith(kept));

        const qsizetype restart = road.services->Output().size();
        QVERIFY(road.StartProgram(QString(), ScaledTime()));
        QVERIFY(road.Announce(QStringLiteral("connect")));
        QVERIFY2(!road.program->WaitFor(QStringLiteral("KestrovaDesk: state (InstallCompleted)"), 120000)
                      .isEmpty(),
                 qPrintable(road.program->Output() + road.unit->Output()));

        // One request for the rest of the map, from the bytes the status file
        // counted: those past it were not known to be on the disk.
        VerifyResumedFrom(road.services->Output().mid(restart), recorded.cacheLength);
        // The voice came whole before: it is not asked for again.
        QCOMPARE(road.MakerGets(kVoice), 1);
        VerifyNothingLost(cache);
        QVERIFY(!road.unit->WaitFor(QStringLiteral("finished \\S+ success")).isEmpty());
        VerifyCleanExit();
    }

private:
    static QProcessEnvironment ScaledTime()
    {
        // A tenth of every wait: short enough for a quick test, long enough
        // for a loaded machine not to look like a stalled download.
        return Road::TimeScaled(QStringLiteral("0.1"));
    }

    // Takes every byte left on the disk with a file at the path.
    static bool FillUp(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray chunk(64 * 1024, 'r');
        while (file.write(chunk) == chunk.size()) {
        }
        return QStorageInfo(path).bytesAvailable() < chunk.size();
    }

    // The maker was asked once more for the map, for the bytes from the
    // ones on disk on (the whole map when there were none).
    static void VerifyResumedFrom(const QString& servicesOutput, qint64 onDisk)
    {
        const QString path = QRegularExpression::escape("/" + kMap);
        QCOMPARE(Captures(servicesOutput, QStringLiteral("(GET %1)").arg(path)).size(), 1);
        QCOMPARE(Captures(servicesOutput, QStringLiteral("range %1 (.*)").arg(path)),
                 onDisk == 0 ? QStringList() : QStringList{QStringLiteral("bytes=%1-").arg(onDisk)});
    }

    // The program ends as the user ends it, and nothing went wrong on the
    // way but what the fault explains.
    void VerifyCleanExit(const QByteArray& explained = QByteArray())
    {
        Road& road = *iRoad;
        int exitCode = -1;
        QVERIFY(road.program->Terminate(&exitCode));
        QCOMPARE(exitCode, 0);
        for (const QByteArray& line : road.Log().split('\n')) {
            if (line.contains("|Error|") || line.contains("|Exception|"))
                QVERIFY2(!explained.isEmpty() && line.contains(explained), line.constData());
        }
    }

    // The cache holds each of the maker's files byte for byte, and the unit
    // verified each once against the maker's checksum.
    void VerifyNothingLost(const QString& cache)
    {
        Road& road = *iRoad;
        for (auto it = road.files.cbegin(); it != road.files.cend(); ++it) {
            const CacheEntry entry = EntryFor(cache, it.key());
            QCOMPARE(entry.statusCode, 200);
            QVERIFY2(Road::ReadFile(ContentFile(cache, entry)) == it.value(), qPrintable(it.key()));
            QVERIFY2(road.unit->Count(QStringLiteral("verified \\S+/%1 %2")
                                          .arg(QRegularExpression::escape(it.key()), road.Md5(it.key()))) ==
                         1,
                     qPrintable(road.unit->Output()));
        }
    }

    std::unique_ptr<Road> iRoad;
    QString iMounted;
};

QTEST_GUILESS_MAIN(RoadUnderLocalFaultsTest)
#include "RoadUnderLocalFaultsTest.moc"
