#include "CachedItemValidator.h"
#include "RunningMd5.h"
#include "ValidationThread.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray Md5Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Runs a validator to the end and returns how many steps it took.
int RunToEnd(CachedItemValidator& validator)
{
    int steps = 1;
    while (!validator.ExecuteStep())
        ++steps;
    return steps;
}

} // namespace

class TestValidation : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(iDir.isValid());
        iContent = iDir.filePath(QStringLiteral("content1"));
        iMd5 = iDir.filePath(QStringLiteral("content2"));
        QFile::remove(iContent);
        QFile::remove(iMd5);
    }

    void validatorOutcome_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<bool>("writeChecksum");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("hasComputed");

        const QByteArray data(30000, 'k');
        const QByteArray hex = Md5Hex(data);
        QByteArray oneBad = hex;
        oneBad[5] = 'g';
        QTest::newRow("matching lower case") << data << hex << true << true << 0 << true;
        QTest::newRow("matching upper case") << data << hex.toUpper() << true << true << 0 << true;
        QTest::newRow("digest differs") << data << Md5Hex("other") << true << false << 8 << true;
        QTest::newRow("line end makes 33 bytes") << data << hex + "\n" << true << false << 6 << false;
        QTest::newRow("one character not hex") << data << oneBad << true << false << 6 << false;
        QTest::newRow("checksum too short") << data << hex.left(31) << true << false << 6 << false;
        QTest::newRow("empty content") << QByteArray() << Md5Hex(QByteArray()) << true << true << 0 << true;
        QTest::newRow("checksum file missing") << data << QByteArray() << false << false << 4 << false;
    }

    void validatorOutcome()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, checksum);
        QFETCH(bool, writeChecksum);
        QFETCH(bool, valid);
        QFETCH(int, error);
        QFETCH(bool, hasComputed);

        WriteFile(iContent, content);
        if (writeChecksum)
            WriteFile(iMd5, checksum);

        CachedItemValidator validator(iContent, iMd5, 10240);
        RunToEnd(validator);
        QCOMPARE(validator.IsValid(), valid);
        QCOMPARE(static_cast<int>(validator.GetError()), error);
        QCOMPARE(!validator.ComputedMd5Hex().isEmpty(), hasComputed);
        if (valid) {
            QCOMPARE(validator.OriginalMd5Hex(), checksum.toLower());
            QCOMPARE(validator.ComputedMd5Hex(), Md5Hex(content));
        }
    }

    // The digest taken while the file arrived stands for the file: the file
    // (here deliberately other bytes) is not read again, and the rules on the
    // checksum file stay the same.
    void arrivedDigestNeedsNoSecondReading_data()
    {
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("error");
        const QByteArray arrived = Md5Hex("what arrived");
        QTest::newRow("matches") << arrived << true << 0;
        QTest::newRow("matches, upper case") << arrived.toUpper() << true << 0;
        QTest::newRow("differs") << Md5Hex("something else") << false << 8;
        QTest::newRow("checksum malformed") << arrived + "\n" << false << 6;
    }

    void arrivedDigestNeedsNoSecondReading()
    {
        QFETCH(QByteArray, checksum);
        QFETCH(bool, valid);
        QFETCH(int, error);
        WriteFile(iContent, QByteArray(100000, 'd'));
        WriteFile(iMd5, checksum);
        CachedItemValidator validator(iContent, iMd5, 10240, Md5Hex("what arrived"));
        QCOMPARE(RunToEnd(validator), 1);
        QCOMPARE(validator.IsValid(), valid);
        QCOMPARE(static_cast<int>(validator.GetError()), error);
        if (error != 6)
            QCOMPARE(validator.ComputedMd5Hex(), Md5Hex("what arrived"));
    }

    void runningDigestOfPieces()
    {
        RunningMd5 md5;
        md5.Restart();
        md5.Add("an earlier attempt");
        // A new attempt from byte 0 forgets the old pieces.
        md5.Restart();
        QByteArray whole;
        for (int i = 0; i < 200; ++i) {
            const QByteArray piece(1000 + i * 37, static_cast<char>('a' + i % 26));
            md5.Add(piece);
            whole += piece;
        }
        QCOMPARE(md5.Finish(), Md5Hex(whole));
        md5.Restart();
        QCOMPARE(md5.Finish(), Md5Hex(QByteArray()));
    }

    void validatorHashesInSteps()
    {
        const QByteArray data(10240 * 3 + 1, 'z');
        WriteFile(iContent, data);
        WriteFile(iMd5, Md5Hex(data));
        CachedItemValidator validator(iContent, iMd5, 10240);
        // Prepare, four reads (the last one short), then the end of the file.
        QCOMPARE(RunToEnd(validator), 6);
        QVERIFY(validator.IsValid());
    }

    void validatorStoppedWhileHashing()
    {
        WriteFile(iContent, QByteArray(50000, 'a'));
        WriteFile(iMd5, Md5Hex(QByteArray(50000, 'a')));
        CachedItemValidator validator(iContent, iMd5, 10240);
        QVERIFY(!validator.ExecuteStep());
        QVERIFY(!validator.ExecuteStep());
        validator.Stop();
        QVERIFY(validator.ExecuteStep());
        QCOMPARE(validator.GetError(), ValidationError::Aborted);
        QVERIFY(!validator.IsValid());
        QVERIFY(validator.ComputedMd5Hex().isEmpty());
    }

    void unreadableContentGivesError7()
    {
        WriteFile(iContent, "data");
        WriteFile(iMd5, Md5Hex("data"));
        QFile::setPermissions(iContent, QFileDevice::Permissions());
        QFile probe(iContent);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("running with rights that read any file");
        CachedItemValidator validator(iContent, iMd5, 10240);
        RunToEnd(validator);
        QCOMPARE(validator.GetError(), ValidationError::FileUnreadable);
        QVERIFY(validator.ComputedMd5Hex().isEmpty());
    }

    void threadReportsResult_data()
    {
        QTest::addColumn<bool>("matching");
        QTest::addColumn<quint32>("pause");
        QTest::newRow("valid, paced") << true << 20u;
        QTest::newRow("valid, unpaced") << true << 0u;
        QTest::newRow("mismatch") << false << 20u;
    }

    void threadReportsResult()
    {
        QFETCH(bool, matching);
        QFETCH(quint32, pause);
        const QByteArray data(200000, 'q');
        WriteFile(iContent, data);
        WriteFile(iMd5, matching ? Md5Hex(data) : Md5Hex("nope"));

        ValidationThread thread(iContent, iMd5, pause);
        QSignalSpy finished(&thread, &QThread::finished);
        thread.start();
        // The thread may be done before a spy's wait could start.
        QVERIFY(thread.wait(30000));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(thread.IsValid(), matching);
        QCOMPARE(thread.ComputedMd5Hex(), Md5Hex(data));
        if (matching) {
            QVERIFY(thread.ErrorString().isEmpty());
        } else {
            QCOMPARE(thread.GetError(), ValidationError::Md5Mismatch);
            QCOMPARE(
                thread.ErrorString(),
                QStringLiteral("The validation failed with error: 8; %1, md5file: %2.").arg(iContent, iMd5));
        }
    }

    void threadAbortedBeforeStart()
    {
        WriteFile(iContent, "data");
        WriteFile(iMd5, Md5Hex("data"));
        ValidationThread thread(iContent, iMd5, 20);
        thread.Abort();
        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.GetError(), ValidationError::NotValidated);
        QCOMPARE(thread.ErrorString(),
                 QStringLiteral("The validation aborted: %1, md5file: %2.").arg(iContent, iMd5));
        QVERIFY(!thread.IsValid());
        QVERIFY(thread.OriginalMd5Hex().isEmpty());
    }

    void threadAbortedWhileHashing()
    {
        // Paced hashing of a 512 MB (sparse) file takes seconds, so the abort lands mid-file.
        {
            QFile file(iContent);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(512LL * 1024 * 1024));
        }
        WriteFile(iMd5, Md5Hex("whatever"));
        ValidationThread thread(iContent, iMd5, 20);
        thread.start();
        QTest::qWait(100);
        thread.Abort();
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.GetError(), ValidationError::Aborted);
        QVERIFY(thread.ComputedMd5Hex().isEmpty());
    }

private:
    QTemporaryDir iDir;
    QString iContent;
    QString iMd5;
};

QTEST_GUILESS_MAIN(TestValidation)
#include "ValidationTest.moc"
