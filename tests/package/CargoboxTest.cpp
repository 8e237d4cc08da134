#include "Cargobox.h"

#include "IProgressReporter.h"
#include "IThreadInterrupt.h"
#include "PackageBuilder.h"
#include "TarBuilder.h"
#include "TarFileHeader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

struct Verdict
{
    bool valid = false;
    QStringList messages;
    quint64 lastValid = 0;
};

// Feeds the package in pieces of the given sizes (cycling), then the end.
Verdict Feed(const QByteArray& package, const QList<int>& sizes)
{
    Cargobox box(QString(), false, false, true);
    Verdict verdict;
    verdict.valid = true;
    qint64 offset = 0;
    int i = 0;
    while (verdict.valid && offset < package.size()) {
        const int n = sizes.at(i++ % sizes.size());
        verdict.valid = box.UpdateParsePackage(package.mid(offset, n));
        offset += n;
    }
    if (verdict.valid) {
        verdict.valid = box.UpdateParsePackage(QByteArray());
    }
    verdict.messages = box.Messages();
    verdict.lastValid = box.LastValidBlockPosition();
    return verdict;
}

QList<int> RandomSizes(quint32 seed)
{
    QRandomGenerator generator(seed);
    QList<int> sizes;
    for (int i = 0; i < 200; ++i) {
        sizes << generator.bounded(1, 9000);
    }
    return sizes;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A sound archive of exactly size bytes (at least 1536): one file, the end
// blocks, then zeros.
QByteArray TarOfSize(qint64 size, quint32 seed)
{
    QByteArray tar =
        TarBuilder().File("f", TarBuilder::Pattern((size - 1536) / 512 * 512, seed)).End().Bytes();
    tar.append(QByteArray(size - tar.size(), '\0'));
    return tar;
}

PackageBuilder SmallBlocks(const QByteArray& tar)
{
    PackageBuilder builder;
    builder.unprotected = {"name=test", "x=1,bs=4096,y=2"};
    builder.blockSize = 4096;
    builder.tar = tar;
    return builder;
}

void PutU32(QByteArray& bytes, qint64 offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

class CountingReporter : public IProgressReporter
{
public:
    void ReportProgress(qint64 bytesRead, qint64 total) override
    {
        iBytes += bytesRead;
        iTotalAlwaysZero = iTotalAlwaysZero && total == 0;
    }
    qint64 iBytes = 0;
    bool iTotalAlwaysZero = true;
};

class InterruptAfter : public IThreadInterrupt
{
public:
    explicit InterruptAfter(int calls) : iCalls(calls) {}
    bool IsInterrupted() override { return --iCalls < 0; }
    int iCalls;
};

} // namespace

class TestCargobox : public QObject
{
    Q_OBJECT

private slots:
    void validPackages_data();
    void validPackages();
    void changedByteInBlockThree();
    void changedShortLastBlock();
    void damagedHeaders_data();
    void damagedHeaders();
    void sameVerdictInAnyPieces_data();
    void sameVerdictInAnyPieces();
    void unpacksIntoFolder();
    void installedFolder_data();
    void installedFolder();
    void writesBareTarFile();
    void tarFileNeverOverwritesThePackage();
    void traversalEntriesAreRefusedAndTheRestUnpacked();
    void reportsProgressAndStopsWhenInterrupted();
    void missingPackageFile();
    void reusedObjectStartsFresh();
    void damagedBlockLeavesNoByteInTheFiles_data();
    void damagedBlockLeavesNoByteInTheFiles();
    void entriesThatCannotBeWrittenAreNamed();
    void base256SizeIsRead();
};

void TestCargobox::validPackages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<quint64>("blocks");

    const QByteArray tar = TarBuilder().File("a", TarBuilder::Pattern(300000, 1)).End().Bytes();
    PackageBuilder plain;
    plain.withUnprotectedHeader = false;
    plain.tar = tar;
    QTest::newRow("no unprotected header") << plain.Build() << 102400 << quint64(3);

    PackageBuilder unprotected = plain;
    unprotected.withUnprotectedHeader = true;
    unprotected.unprotected = {"origin=test"};
    QTest::newRow("unprotected header") << unprotected.Build() << 102400 << quint64(3);

    const PackageBuilder small = SmallBlocks(tar);
    const quint64 smallBlocks = 1 + quint64((tar.size() - small.FirstBlockTarBytes() + 4095) / 4096);
    QTest::newRow("bs= among pieces") << small.Build() << 4096 << smallBlocks;

    // Tar bytes that fill the blocks exactly: no short last block.
    PackageBuilder exact = SmallBlocks(QByteArray());
    exact.tar = TarOfSize(exact.FirstBlockTarBytes() + 2 * 4096, 5);
    QTest::newRow("last block full") << exact.Build() << 4096 << quint64(3);

    PackageBuilder tiny = SmallBlocks(QByteArray(1, '\0'));
    tiny.protectedParameters = {};
    QTest::newRow("one short block, no parameters") << tiny.Build() << 4096 << quint64(1);
}

void TestCargobox::validPackages()
{
    QFETCH(QByteArray, package);
    QFETCH(int, blockSize);
    QFETCH(quint64, blocks);

    QTemporaryDir dir;
    const QString path = dir.filePath("content.pkg");
    QVERIFY(WriteFile(path, package));
    Cargobox box(QString(), false, false, true);
    QVERIFY2(box.ParsePackage(path), qPrintable(box.Messages().join('\n')));
    QCOMPARE(box.BlockSize(), blockSize);
    QCOMPARE(box.BlockCount(), blocks);
    QCOMPARE(box.LastValidBlockPosition(), quint64(package.size()));
    QCOMPARE(box.Messages().constLast(), QStringLiteral("File is valid"));
    QVERIFY(box.Messages().contains(QStringLiteral("File length: %1").arg(package.size())));
    QVERIFY(box.Messages().contains(QStringLiteral("Block count: %1").arg(blocks)));
    QCOMPARE(box.GetInstalledFolder(), QStringLiteral("_notset_"));
}

void TestCargobox::changedByteInBlockThree()
{
    const PackageBuilder builder = SmallBlocks(TarBuilder::Pattern(6 * 4096, 3));
    QByteArray package = builder.Build();
    package[builder.BlockStart(3) + 20 + 100] = char(package[builder.BlockStart(3) + 20 + 100] ^ 0x40);

    QTemporaryDir dir;
    const QString path = dir.filePath("bad.pkg");
    QVERIFY(WriteFile(path, package));
    Cargobox box(QString(), false, false, true);
    QVERIFY(!box.ParsePackage(path));

    const quint64 endOfBlockTwo = quint64(builder.BlockStart(3));
    QCOMPARE(box.LastValidBlockPosition(), endOfBlockTwo);
    QCOMPARE(box.BlockCount(), quint64(2));
    const QStringList messages = box.Messages();
    const int at = messages.indexOf(
        QStringLiteral("Hash value mismatch. Last valid parse position %1").arg(endOfBlockTwo));
    QVERIFY2(at >= 0, qPrintable(messages.join('\n')));
    QCOMPARE(messages.at(at + 1),
             QStringLiteral("The hash read from file: %1")
                 .arg(QString::fromLatin1(package.mid(builder.BlockStart(3), 20).toHex())));
    QVERIFY(messages.at(at + 2).startsWith(QStringLiteral("The computed hash: ")));
    QCOMPARE(messages.constLast(), QStringLiteral("File is not valid"));
}

void TestCargobox::changedShortLastBlock()
{
    // The short last block is only checked once the end of the file is known;
    // that check decides the verdict like any other.
    QByteArray package = SmallBlocks(TarBuilder::Pattern(10000, 2)).Build();
    package[package.size() - 2] = char(package[package.size() - 2] ^ 0x01);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, package));
    Cargobox box(QString(), false, false, true);
    QVERIFY(!box.ParsePackage(path));
    QCOMPARE(box.Messages().constLast(), QStringLiteral("File is not valid"));
    QCOMPARE(box.BlockCount(), quint64(2));
}

void TestCargobox::damagedHeaders_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("message");

    PackageBuilder base;
    base.unprotected = {"one", "two"};
    base.tar = "data";
    const QByteArray good = base.Build();
    // Offsets in the good package.
    const qint64 sizeAt = 12 + 8 + 8; // after "_unprot_", N and two parameters of 4 + 4 bytes
    const qint64 blockAt = sizeAt + 8;
    const qint64 protectedAt = blockAt + 20;

    QTest::newRow("empty") << QByteArray() << "Package too small to hold a valid header";
    QTest::newRow("7 bytes") << QByteArray(7, 'x') << "Package too small to hold a valid header";
    QTest::newRow("no count") << QByteArray("_unprot_\1")
                              << "Package header missing number of unprotected parameters";
    {
        QByteArray p = good;
        PutU32(p, 8, 11);
        QTest::newRow("11 unprotected") << p << "Package header contains too many unprotected parameters";
    }
    QTest::newRow("no parameter length")
        << good.left(14) << "Package header missing length of block with unprotected parameters";
    QTest::newRow("parameter cut") << good.left(18) << "Package header missing all unprotected parameters";
    {
        QByteArray p = good;
        PutU32(p, 12, 3); // "one\0" is 4 bytes; 3 leaves no NUL within
        QTest::newRow("length misses NUL") << p << "Package header contains invalid unprotected parameter";
    }
    {
        QByteArray p = good;
        PutU32(p, 12, 0); // no room even for the NUL
        QTest::newRow("length 0") << p << "Package header contains invalid unprotected parameter";
    }
    {
        QByteArray p = good;
        PutU32(p, 12, 102401);
        QTest::newRow("parameter longer than block") << p << "Package failed protected parameter sanity test";
    }
    QTest::newRow("no protected size")
        << good.left(sizeAt + 4) << "Package header missing length of protected content";
    QTest::newRow("no digest") << good.left(blockAt + 10) << "Missing hash code";
    QTest::newRow("no block at all") << good.left(blockAt) << "Missing hash code";
    QTest::newRow("no protected count")
        << good.left(protectedAt + 2) << "Package header missing number of protected parameters";
    {
        QByteArray p = good;
        PutU32(p, protectedAt, 11);
        QTest::newRow("11 protected") << p << "Package header contains too many protected parameters";
    }
    QTest::newRow("no protected length")
        << good.left(protectedAt + 6) << "Package header missing length of block with protected parameters";
    {
        QByteArray p = good;
        PutU32(p, protectedAt + 4, 3); // two parameters cannot fit in 3 bytes
        QTest::newRow("count against length") << p << "Package failed protected parameter sanity test";
    }
    {
        QByteArray p = good;
        PutU32(p, protectedAt + 4, 102401);
        QTest::newRow("protected block too long") << p << "Package failed protected parameter sanity test";
    }
    {
        // A block of 1.9 GB lets the parameters be as long: they are refused
        // as soon as their length is read, not held whole.
        PackageBuilder b = base;
        b.unprotected = {"bs=1900000000"};
        QByteArray p = b.Build();
        const qint64 at = 12 + 4 + 14 + 8 + 20;
        PutU32(p, at, 1);
        PutU32(p, at + 4, 200 * 1024 * 1024);
        QTest::newRow("200 MB of protected parameters")
            << p << "Package header holds 209715200 bytes of protected parameters, above the bound of 65536";
        p = b.Build();
        PutU32(p, 8, 2);
        p.insert(12 + 4 + 14, QByteArray("\x70\x11\x01\x00", 4));
        QTest::newRow("an unprotected parameter of 70000 bytes")
            << p << "Package header holds an unprotected parameter of 70000 bytes, above the bound of 65536";
    }
    QTest::newRow("protected cut") << good.left(protectedAt + 12)
                                   << "Package header missing all protected parameters";
    {
        QByteArray p = good;
        PutU32(p, protectedAt, 1); // one string read, the second one left over
        QTest::newRow("bytes left over") << p << "Bytes not read from protected header: 13";
    }
    {
        PackageBuilder b = base;
        b.unprotected = {"bs=12k"};
        QTest::newRow("block size not a number") << b.Build() << "Could not convert block size to an int 12k";
        b.unprotected = {"bs=0"};
        QTest::newRow("block size zero") << b.Build() << "Could not convert block size to an int 0";
    }
}

void TestCargobox::damagedHeaders()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, package));
    Cargobox box(QString(), false, false, true);
    QVERIFY(!box.ParsePackage(path));
    QVERIFY2(box.Messages().contains(message), qPrintable(box.Messages().join('\n')));
    QCOMPARE(box.Messages().count(message), 1);
}

void TestCargobox::sameVerdictInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("package");

    const PackageBuilder small =
        SmallBlocks(TarBuilder().File("f", TarBuilder::Pattern(20000, 7)).End().Bytes());
    QTest::newRow("valid") << small.Build();
    QByteArray changed = small.Build();
    changed[small.BlockStart(3) + 30] = 'Z';
    QTest::newRow("changed block 3") << changed;
    QByteArray lastChanged = small.Build();
    lastChanged[lastChanged.size() - 1] = char(lastChanged.at(lastChanged.size() - 1) ^ 1);
    QTest::newRow("changed last short block") << lastChanged;
    QTest::newRow("cut inside a digest") << small.Build().left(small.BlockStart(4) + 7);
    QTest::newRow("cut inside the header") << small.Build().left(17);
    QTest::newRow("cut after the header") << small.Build().left(small.HeaderLength());
    PackageBuilder big;
    big.tar = TarBuilder::Pattern(250000, 8);
    QTest::newRow("default blocks") << big.Build();
}

void TestCargobox::sameVerdictInAnyPieces()
{
    QFETCH(QByteArray, package);
    const Verdict whole = Feed(package, {int(package.size()) + 1});
    for (const QList<int>& sizes : {QList<int>{1}, RandomSizes(1), RandomSizes(2), QList<int>{19, 4097}}) {
        const Verdict pieces = Feed(package, sizes);
        QCOMPARE(pieces.valid, whole.valid);
        QCOMPARE(pieces.messages, whole.messages);
        QCOMPARE(pieces.lastValid, whole.lastValid);
    }
}

void TestCargobox::unpacksIntoFolder()
{
    const QByteArray a = TarBuilder::Pattern(150000, 11);
    const QByteArray b = TarBuilder::Pattern(513, 12);
    PackageBuilder builder = SmallBlocks(
        TarBuilder().Directory("Europe/").File("Europe/maps/a.img", a).File("Europe/b.txt", b).End().Bytes());
    QTemporaryDir source;
    QTemporaryDir target;
    const QString path = source.filePath("europe.pkg");
    QVERIFY(WriteFile(path, builder.Build()));

    for (const qint64 chunk : {qint64(1) << 20, qint64(777)}) {
        Cargobox box(target.path(), nullptr, nullptr);
        QVERIFY2(box.ParsePackage(path, chunk), qPrintable(box.Messages().join('\n')));
        QCOMPARE(ReadAll(target.filePath("Europe/maps/a.img")), a);
        QCOMPARE(ReadAll(target.filePath("Europe/b.txt")), b);
        QCOMPARE(box.GetInstalledFolder(), QStringLiteral("Europe/"));
        QVERIFY(!QFile::exists(target.filePath("europe.tar")));
    }
}

void TestCargobox::installedFolder_data()
{
    QTest::addColumn<QByteArray>("tar");
    QTest::addColumn<bool>("unpack");
    QTest::addColumn<QString>("folder");

    const QByteArray nested = TarBuilder().Directory("A/").Directory("A/B/").File("A/B/f", "x").End().Bytes();
    QTest::newRow("last opening directory") << nested << true << "A/B/";
    QTest::newRow("starts with a file")
        << TarBuilder().File("f", "x").Directory("D/").End().Bytes() << true << "";
    QTest::newRow("unpacking off") << nested << false << "_notset_";
}

void TestCargobox::installedFolder()
{
    QFETCH(QByteArray, tar);
    QFETCH(bool, unpack);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, SmallBlocks(tar).Build()));
    // In 1-byte pieces the directories arrive one byte at a time; the folder
    // is still the one the whole stream opens with.
    for (const qint64 chunk : {qint64(1) << 20, qint64(1)}) {
        Cargobox box(dir.filePath("out"), unpack, !unpack, true);
        QVERIFY(box.ParsePackage(path, chunk));
        QCOMPARE(box.GetInstalledFolder(), folder);
    }
}

void TestCargobox::writesBareTarFile()
{
    const QByteArray tar = TarBuilder().File("f", TarBuilder::Pattern(30000, 4)).End().Bytes();
    QTemporaryDir dir;
    const QString path = dir.filePath("update.v2.pkg");
    QVERIFY(WriteFile(path, SmallBlocks(tar).Build()));
    Cargobox box(dir.filePath("out"), false, true, true);
    QVERIFY(box.ParsePackage(path));
    QCOMPARE(ReadAll(dir.filePath("out/update.v2.tar")), tar);
    QVERIFY(!QFile::exists(dir.filePath("out/f")));
    QVERIFY(box.Messages().contains(QStringLiteral("Tar file length: %1").arg(tar.size())));

    // Without a folder the tar file goes beside the package.
    Cargobox beside(QString(), false, true, true);
    QVERIFY(beside.ParsePackage(path));
    QCOMPARE(ReadAll(dir.filePath("update.v2.tar")), tar);
}

void TestCargobox::tarFileNeverOverwritesThePackage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("content.tar");
    const QByteArray package = SmallBlocks(TarBuilder().File("f", "x").End().Bytes()).Build();
    QVERIFY(WriteFile(path, package));
    Cargobox box(QString(), false, true, true);
    QVERIFY(!box.ParsePackage(path));
    QCOMPARE(ReadAll(path), package);
}

void TestCargobox::traversalEntriesAreRefusedAndTheRestUnpacked()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    const QByteArray tar = TarBuilder()
                               .Directory("Top/")
                               .File("../escaped", "bad")
                               .File("/tmp/kestrova-absolute-entry", "bad")
                               .File("Top/good", "good")
                               .End()
                               .Bytes();
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, SmallBlocks(tar).Build()));
    Cargobox box(target, true, false, true);
    QVERIFY(box.ParsePackage(path));
    QCOMPARE(ReadAll(target + "/Top/good"), QByteArray("good"));
    QVERIFY(!QFile::exists(dir.filePath("escaped")));
    QVERIFY(!QFile::exists("/tmp/kestrova-absolute-entry"));
    QCOMPARE(box.Messages().filter(QStringLiteral("outside the target folder")).size(), 2);
}

void TestCargobox::reportsProgressAndStopsWhenInterrupted()
{
    const QByteArray package = SmallBlocks(TarOfSize(50000, 6)).Build();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, package));

    CountingReporter reporter;
    Cargobox box(dir.filePath("out"), &reporter, nullptr);
    QVERIFY(box.ParsePackage(path, 1000));
    QCOMPARE(reporter.iBytes, qint64(package.size()));
    QVERIFY(reporter.iTotalAlwaysZero);

    InterruptAfter interrupt(2);
    Cargobox stopped(dir.filePath("out2"), &reporter, &interrupt);
    QVERIFY(!stopped.ParsePackage(path, 1000));
    QCOMPARE(stopped.Messages().constLast(), QStringLiteral("File is not valid"));
    QVERIFY(stopped.LastValidBlockPosition() < quint64(package.size()));
}

void TestCargobox::missingPackageFile()
{
    Cargobox box(QString(), false, false, true);
    QVERIFY(!box.ParsePackage("/nonexistent/p.pkg"));
    QCOMPARE(box.Messages(), QStringList{QStringLiteral("File could not be opened: /nonexistent/p.pkg")});
}

void TestCargobox::reusedObjectStartsFresh()
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.pkg");
    const QString good = dir.filePath("good.pkg");
    QVERIFY(WriteFile(bad, QByteArray(30, 'x')));
    QVERIFY(WriteFile(good, SmallBlocks(TarBuilder().File("x", "x").End().Bytes()).Build()));
    Cargobox box(QString(), false, false, true);
    QVERIFY(!box.ParsePackage(bad));
    QVERIFY(box.ParsePackage(good));
    QCOMPARE(box.Messages().constLast(), QStringLiteral("File is valid"));
}

void TestCargobox::damagedBlockLeavesNoByteInTheFiles_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("read in small pieces") << 1000;
    QTest::newRow("read whole") << (1 << 20);
}

void TestCargobox::damagedBlockLeavesNoByteInTheFiles()
{
    QFETCH(int, chunk);
    const QByteArray data = TarBuilder::Pattern(30000, 9);
    PackageBuilder builder = SmallBlocks(TarBuilder().Directory("P/").File("P/data", data).End().Bytes());
    QByteArray package = builder.Build();
    // One byte of the file's data in block 3 is changed.
    const qint64 damaged = builder.BlockStart(3) + 20 + 100;
    package[damaged] = char(package[damaged] ^ 0x55);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, package));

    Cargobox box(dir.filePath("out"), true, false, true);
    QVERIFY(!box.ParsePackage(path, chunk));
    const QByteArray unpacked = ReadAll(dir.filePath("out/P/data"));
    // Only the bytes of the blocks that matched their digests: a true prefix.
    QVERIFY(unpacked.size() < data.size());
    QCOMPARE(unpacked, data.left(unpacked.size()));
    QVERIFY(qint64(unpacked.size()) <= 2 * 4096);
}

void TestCargobox::entriesThatCannotBeWrittenAreNamed()
{
    const QByteArray tar = TarBuilder()
                               .Directory("P/")
                               .File("P/name", "a file first")
                               .Directory("P/name/")
                               .Directory("P/folder/")
                               .File("P/folder", "a file where a folder is")
                               .File("P/name/inside", "below a file")
                               .File("P/fine", "fine")
                               .End()
                               .Bytes();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, SmallBlocks(tar).Build()));
    Cargobox box(dir.filePath("out"), true, false, true);
    // The digests are right: the verdict on the package stays.
    QVERIFY(box.ParsePackage(path));
    QCOMPARE(box.Messages().constLast(), QStringLiteral("File is valid"));
    QVERIFY(box.UnpackFailed());
    QCOMPARE(box.FirstUnwrittenEntry(), QStringLiteral("P/name/"));
    for (const char* name : {"P/name/", "P/folder", "P/name/inside"})
        QCOMPARE(box.Messages().filter(QString::fromLatin1(name)).isEmpty(), false);
    QCOMPARE(ReadAll(dir.filePath("out/P/fine")), QByteArray("fine"));
}

void TestCargobox::base256SizeIsRead()
{
    const QByteArray data = TarBuilder::Pattern(5000, 4);
    QByteArray header = TarBuilder::Header("P/big", data.size());
    // The size in base 256, as GNU tar writes it from 8 GiB on.
    QByteArray size(12, '\0');
    size[0] = char(0x80);
    size[10] = char(data.size() >> 8);
    size[11] = char(data.size() & 0xFF);
    header.replace(124, 12, size);
    const quint32 sum = TarFileHeader::UnsignedChecksum(header.constData());
    header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray padded = data;
    padded.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    const QByteArray tar =
        TarBuilder().Directory("P/").Raw(header + padded).File("P/after", "x").End().Bytes();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.pkg");
    QVERIFY(WriteFile(path, SmallBlocks(tar).Build()));
    Cargobox box(dir.filePath("out"), true, false, true);
    QVERIFY(box.ParsePackage(path));
    QVERIFY(!box.UnpackFailed());
    QCOMPARE(ReadAll(dir.filePath("out/P/big")), data);
    QCOMPARE(ReadAll(dir.filePath("out/P/after")), QByteArray("x"));
}

QTEST_GUILESS_MAIN(TestCargobox)
#include "CargoboxTest.moc"
