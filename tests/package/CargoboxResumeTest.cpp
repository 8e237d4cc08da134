#include "Cargobox.h"
#include "PackageBuilder.h"
#include "TarBuilder.h"

#include <QBuffer>
#include <QTest>

namespace {

struct Outcome
{
    bool resumed = false;
    bool valid = false;
    quint64 lastValid = 0;
    QStringList messages;
};

// Resumes at position and feeds the rest of the package in pieces.
Outcome ResumeAndFeed(const QByteArray& package, quint64 position, int piece = 1000)
{
    QByteArray copy = package;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    Cargobox box(QString(), true, true, true);
    Outcome outcome;
    outcome.resumed = box.Resume(&device, position);
    if (outcome.resumed) {
        outcome.valid = true;
        while (outcome.valid && !device.atEnd()) {
            outcome.valid = box.UpdateParsePackage(device.read(piece));
        }
        if (outcome.valid) {
            outcome.valid = box.UpdateParsePackage(QByteArray());
        }
    }
    outcome.lastValid = box.LastValidBlockPosition();
    outcome.messages = box.Messages();
    return outcome;
}

PackageBuilder Builder()
{
    PackageBuilder builder;
    builder.unprotected = {"bs=1024"};
    builder.blockSize = 1024;
    builder.tar = TarBuilder::Pattern(10 * 1024 + 300, 21);
    return builder;
}

} // namespace

class TestCargoboxResume : public QObject
{
    Q_OBJECT

private slots:
    void resumesAtBoundary_data();
    void resumesAtBoundary();
    void refusesPositionOffBoundary_data();
    void refusesPositionOffBoundary();
    void findsDamageAfterThePosition();
    void positionZeroNeedsNothing();
};

void TestCargoboxResume::resumesAtBoundary_data()
{
    QTest::addColumn<int>("block");
    const PackageBuilder builder = Builder();
    // Block k starts where block k - 1 ends.
    QTest::newRow("start of block 1") << 1;
    QTest::newRow("end of block 1") << 2;
    QTest::newRow("end of block 3, past the re-checked start") << 4;
    QTest::newRow("before the short last block") << 11;
}

void TestCargoboxResume::resumesAtBoundary()
{
    QFETCH(int, block);
    const PackageBuilder builder = Builder();
    const QByteArray package = builder.Build();
    const Outcome outcome = ResumeAndFeed(package, quint64(builder.BlockStart(block)));
    QVERIFY(outcome.resumed);
    QVERIFY2(outcome.valid, qPrintable(outcome.messages.join('\n')));
    QCOMPARE(outcome.lastValid, quint64(package.size()));
}

void TestCargoboxResume::refusesPositionOffBoundary_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::newRow("one byte into block 5") << qint64(1);
    QTest::newRow("one byte before block 5") << qint64(-1);
    QTest::newRow("block size without the digest") << qint64(-20);
}

void TestCargoboxResume::refusesPositionOffBoundary()
{
    QFETCH(qint64, offset);
    const PackageBuilder builder = Builder();
    const Outcome outcome = ResumeAndFeed(builder.Build(), quint64(builder.BlockStart(5) + offset));
    QVERIFY(!outcome.resumed);
}

void TestCargoboxResume::findsDamageAfterThePosition()
{
    const PackageBuilder builder = Builder();
    QByteArray package = builder.Build();
    package[builder.BlockStart(8) + 25] = char(package[builder.BlockStart(8) + 25] ^ 0x10);
    // Damage before the position is not looked at again (beyond the start).
    package[builder.BlockStart(5) + 25] = char(package[builder.BlockStart(5) + 25] ^ 0x10);

    const Outcome outcome = ResumeAndFeed(package, quint64(builder.BlockStart(6)), 1);
    QVERIFY(outcome.resumed);
    QVERIFY(!outcome.valid);
    QCOMPARE(outcome.lastValid, quint64(builder.BlockStart(8)));
    QVERIFY(outcome.messages.contains(
        QStringLiteral("Hash value mismatch. Last valid parse position %1").arg(builder.BlockStart(8))));
}

void TestCargoboxResume::positionZeroNeedsNothing()
{
    const PackageBuilder builder = Builder();
    const Outcome outcome = ResumeAndFeed(builder.Build(), 0);
    QVERIFY(outcome.resumed);
    QVERIFY(outcome.valid);
}

QTEST_GUILESS_MAIN(TestCargoboxResume)
#include "CargoboxResumeTest.moc"
