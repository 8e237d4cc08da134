// The storage unit's manager on its own: who the volume says it is, a volume
// that is not the maker's, what an earlier arrival left behind, and how an
// install session ends (eject or flush, through the session's ejector).

#include "DiskUnitBroker.h"

#include "IniFile.h"
#include "InstallThread.h"
#include "Logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

DeviceNav Arrival(const QString& path)
{
    DeviceNav device(std::wstring(), L"USB#VID_4B44&PID_0001#T", 0x4B44, 1);
    device.SetPath(path.toStdWString());
    device.SetState(Connected);
    return device;
}

// Says what it was asked to do, and does it without touching the system.
class RecordingEjector : public Platform::IVolumeEjector
{
public:
    Result Eject(const QString& mountPath) override
    {
        QMutexLocker lock(&iMutex);
        iCalls << QStringLiteral("eject ") + mountPath;
        return {Outcome::Ejected, QStringLiteral("ejected")};
    }
    bool Flush(const QString& path) override
    {
        QMutexLocker lock(&iMutex);
        iCalls << QStringLiteral("flush ") + path;
        return true;
    }
    QStringList Calls()
    {
        QMutexLocker lock(&iMutex);
        return iCalls;
    }

private:
    QMutex iMutex;
    QStringList iCalls;
};

} // namespace

class DiskUnitBrokerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(iLogDir.isValid());
        Logger::SetLoggerFileName(iLogDir.filePath(QStringLiteral("Log.txt")));
        Logger::GetInstance().SetLevel(0xff);
    }

    void theVolumeSaysWhoTheUnitIs()
    {
        QTemporaryDir volume;
        QVERIFY(Write(volume.filePath("ZORVIK/UnitInfo.xml"),
                      "<unitinfo><muid>go500x1</muid><name>My Go</name></unitinfo>"));
        DiskUnitBroker broker(Arrival(volume.path()), nullptr);
        QVERIFY(!broker.IsDeviceReady());
        QSignalSpy identified(&broker, &UnitBroker::identified);
        broker.IdentifyDevice(QString(), IniFile());
        QCOMPARE(identified.size(), 1);
        QCOMPARE(identified.first().first().toBool(), true);
        QCOMPARE(broker.MUID(), QStringLiteral("GO500X1"));
        QVERIFY(broker.HasDeviceAddress() && broker.IsDeviceReady());

        // Started, it greets at once; a trigger with nothing cached is answered.
        QSignalSpy hello(&broker, &UnitBroker::hello);
        QSignalSpy trigger(&broker, &UnitBroker::trigger);
        QVERIFY(broker.StartDevice(nullptr, false, nullptr, IniFile()));
        QVERIFY(hello.wait());
        // Without the download cache nothing can be installed: the session ends in error.
        QSignalSpy progress(&broker, &UnitBroker::progress);
        broker.SendTrigger(true);
        QVERIFY(trigger.wait());
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.last().first().toByteArray().contains("state=\"error\""));
        QVERIFY(!broker.StartDevice(nullptr, false, nullptr, IniFile()));

        // A new arrival without a MUID is identified again.
        broker.SetDevice(Arrival(volume.path()));
        QVERIFY(!broker.IsDeviceReady());
    }

    void aVolumeThatIsNotTheMakersIsLeftAloneAndLoggedOnce()
    {
        QTemporaryDir volume;
        QVERIFY(Write(volume.filePath("photos/a.jpg"), "jpeg"));
        QVERIFY(
            Write(volume.filePath("ZORVIK/UnitInfo.xml"), "<unitinfo><muid>not-a-muid</muid></unitinfo>"));
        DiskUnitBroker broker(Arrival(volume.path()), nullptr);
        QSignalSpy identified(&broker, &UnitBroker::identified);
        broker.IdentifyDevice(QString(), IniFile());
        broker.IdentifyDevice(QString(), IniFile());
        QCOMPARE(identified.size(), 2);
        QCOMPARE(identified.at(1).first().toBool(), false);
        QVERIFY(!broker.IsDeviceReady());
        QVERIFY(!broker.StartDevice(nullptr, false, nullptr, IniFile()));
        QFile log(Logger::LoggerFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count(QByteArray("Not the maker's unit, left alone: ") +
                                     QFile::encodeName(volume.path())),
                 1);
        QCOMPARE(QDir(volume.filePath("ZORVIK")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("UnitInfo.xml")});
    }

    void whatAnEarlierArrivalLeftIsRemovedOnArrival()
    {
        QTemporaryDir volume;
        QVERIFY(Write(volume.filePath("ZORVIK/UnitInfo.xml"), "<unitinfo><muid>U2</muid></unitinfo>"));
        QVERIFY(Write(volume.filePath("ZORVIK/Staging/J0123/files/maps/half.dat"), "half"));
        DiskUnitBroker broker(Arrival(volume.path()), nullptr);
        broker.IdentifyDevice(QString(), IniFile());
        // With nothing to install at all.
        QVERIFY(broker.StartDevice(nullptr, false, nullptr, IniFile()));
        QTRY_VERIFY(QDir(volume.filePath("ZORVIK/Staging")).isEmpty());
        QTRY_VERIFY(!broker.IsManagerBusy());
    }

    // The session ends the same way whichever kind ran it: ejected once every
    // job is in and the eject is asked for, else flushed; both through the
    // ejector the session was given, never past it.
    void aSessionEndsThroughItsEjector_data()
    {
        QTest::addColumn<bool>("eject");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("ejected");
        QTest::newRow("installed, eject asked") << true << true << "eject" << true;
        QTest::newRow("installed, no eject") << false << true << "flush" << false;
        QTest::newRow("a job failed, eject asked") << true << false << "flush" << false;
    }

    void aSessionEndsThroughItsEjector()
    {
        QFETCH(bool, eject);
        QFETCH(bool, checksum);
        QFETCH(QString, last);
        QFETCH(bool, ejected);
        QTemporaryDir volume;
        QTemporaryDir cache;
        QVERIFY(Write(volume.filePath("ZORVIK/UnitInfo.xml"), "<unitinfo><muid>U3</muid></unitinfo>"));
        const QByteArray voice = "a voice";
        QVERIFY(Write(cache.filePath("content1"), voice));
        UnitJob job;
        job.iId = 1;
        job.iUrl = QStringLiteral("http://127.0.0.1/voices/en_GB.voice");
        job.iName = QStringLiteral("en_GB.voice");
        job.iSize = voice.size();
        job.iCachePath = cache.filePath("content1");
        job.iValidated = checksum;
        if (checksum)
            job.iMd5Hex = QCryptographicHash::hash(voice, QCryptographicHash::Md5).toHex();
        auto ejector = std::make_shared<RecordingEjector>();
        InstallThread thread(nullptr, UnitVolume(volume.path()), 1 << 30, {job}, ejector, eject);
        QSignalSpy finished(&thread, &InstallThread::jobFinished);
        QSignalSpy ended(&thread, &InstallThread::sessionFinished);
        thread.start();
        QVERIFY(ended.wait(30000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(UnitJob::IsSuccess(finished.first().at(1).toUInt()), checksum);
        QCOMPARE(ended.first().at(0).toBool(), ejected);
        QVERIFY(ended.first().at(1).toBool());
        const QStringList calls = ejector->Calls();
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.last(), last + QLatin1Char(' ') + volume.path());
        QCOMPARE(calls.count(QStringLiteral("eject ") + volume.path()), ejected ? 1 : 0);
    }

private:
    QTemporaryDir iLogDir;
};

QTEST_GUILESS_MAIN(DiskUnitBrokerTest)
#include "DiskUnitBrokerTest.moc"
