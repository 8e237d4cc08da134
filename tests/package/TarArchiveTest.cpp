#include "TarArchive.h"

#include "TarBuilder.h"
#include "TarFileHeader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Feeds the stream in pieces of the given sizes (cycling) and ends it.
void Feed(TarArchive& archive, const QByteArray& stream, const QList<int>& sizes)
{
    qint64 offset = 0;
    int i = 0;
    while (offset < stream.size()) {
        const int n = sizes.at(i++ % sizes.size());
        archive.Unpack(stream.constData() + offset, qMin<qint64>(n, stream.size() - offset));
        offset += n;
    }
    archive.Finish();
}

} // namespace

class TestTarArchive : public QObject
{
    Q_OBJECT

private slots:
    void headerFields_data();
    void headerFields();
    void headerTypes_data();
    void headerTypes();
    void unpacksTheSameInAnyPieces_data();
    void unpacksTheSameInAnyPieces();
    void installFolderIsTheLastOpeningDirectory_data();
    void installFolderIsTheLastOpeningDirectory();
    void damagedHeaderIsSkipped();
    void runOfDamagedBlocksDoesNotHoldBackTheRest();
    void unsafeEntriesAreRefused_data();
    void unsafeEntriesAreRefused();
    void existingFileIsReplacedNotOverlaid();
    void sameNameTwiceInARowContinuesTheFile();
    void streamWithoutClosingBlocksKeepsItsLastFile();
    void dataPastTheEndIsAFault_data();
    void dataPastTheEndIsAFault();
    void fileWithNoNameIsAFault();
    void extendedSizeThatIsNoNumberIsAFault();
    void entryCheckDecidesBeforeAnythingIsWritten();
    void linksAreWrittenOnlyWhereTheCheckTakesThem();
};

namespace {

// A matching checksum again after a field was changed.
void Rechecksum(QByteArray& block)
{
    const quint32 sum = TarFileHeader::UnsignedChecksum(block.constData());
    block.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
}

} // namespace

void TestTarArchive::headerFields_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain file") << TarBuilder::Header("maps/europe.img", 1234) << true << quint64(1234)
                                << "maps/europe.img";
    // Bytes above 127 make the signed and unsigned sums differ.
    QTest::newRow("signed checksum") << TarBuilder::Header("caf\xc3\xa9", 7, '0',
                                                           TarBuilder::Checksum::Signed)
                                     << true << quint64(7) << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("unsigned checksum, high bytes")
        << TarBuilder::Header("caf\xc3\xa9", 7) << true << quint64(7) << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("wrong checksum") << TarBuilder::Header("a", 1, '0', TarBuilder::Checksum::Wrong) << false
                                    << quint64(1) << "a";
    QTest::newRow("large size") << TarBuilder::Header("big", 077777777777ull) << true
                                << quint64(077777777777ull) << "big";
    QTest::newRow("all zero block") << QByteArray(512, '\0') << false << quint64(0) << "";
    QTest::newRow("short block") << QByteArray(100, 'a') << false << quint64(0) << "";

    // A name that fills all 100 bytes leaves no terminator: a name where the
    // header names its format, damage in the old plain format.
    const QByteArray longName = TarBuilder::Header(QByteArray(100, 'n'), 0);
    QTest::newRow("100-character name, ustar") << longName << true << quint64(0) << QString(100, 'n');
    QByteArray oldFormat = longName;
    oldFormat.replace(257, 8, QByteArray(8, '\0'));
    Rechecksum(oldFormat);
    QTest::newRow("100-character name, old format") << oldFormat << false << quint64(0) << QString(100, 'n');

    QByteArray prefixed = TarBuilder::Header("file.bin", 5);
    prefixed.replace(345, 11, "deep/folder");
    Rechecksum(prefixed);
    QTest::newRow("ustar prefix") << prefixed << true << quint64(5) << "deep/folder/file.bin";
    QByteArray gnuPrefix = prefixed;
    gnuPrefix.replace(257, 8, QByteArray("ustar  \0", 8));
    Rechecksum(gnuPrefix);
    QTest::newRow("no prefix in a GNU header") << gnuPrefix << true << quint64(5) << "file.bin";

    // Base 256, as GNU tar writes sizes of 8 GiB and more.
    QByteArray huge = TarBuilder::Header("huge", 0);
    huge.replace(124, 12, QByteArray::fromHex("800000000000000300000001"));
    Rechecksum(huge);
    QTest::newRow("base-256 size") << huge << true << ((quint64(3) << 32) | 1) << "huge";

    QByteArray badSize = TarBuilder::Header("x", 0);
    badSize[124] = 'z';
    // Restore a matching checksum so that only the size rule fails.
    {
        quint32 sum = TarFileHeader::UnsignedChecksum(badSize.constData());
        badSize.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    }
    QTest::newRow("size starts with a letter") << badSize << false << quint64(0) << "x";
}

void TestTarArchive::headerFields()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, valid);
    QFETCH(quint64, size);
    QFETCH(QString, path);

    const TarFileHeader header(block);
    QCOMPARE(header.IsValid(), valid);
    if (block.size() >= 512) {
        QCOMPARE(header.GetSize(), size);
        QCOMPARE(header.GetFilePath(), path);
    }
}

void TestTarArchive::headerTypes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<char>("flag");
    QTest::addColumn<int>("type");

    QTest::newRow("0") << QByteArray("f") << '0' << int(TarFileHeader::File);
    QTest::newRow("NUL") << QByteArray("f") << '\0' << int(TarFileHeader::File);
    QTest::newRow("7") << QByteArray("f") << '7' << int(TarFileHeader::File);
    QTest::newRow("x") << QByteArray("f") << 'x' << int(TarFileHeader::PaxExtended);
    QTest::newRow("g") << QByteArray("f") << 'g' << int(TarFileHeader::PaxGlobal);
    QTest::newRow("L") << QByteArray("././@LongLink") << 'L' << int(TarFileHeader::LongName);
    QTest::newRow("K") << QByteArray("././@LongLink") << 'K' << int(TarFileHeader::LongLink);
    QTest::newRow("x named like a folder") << QByteArray("d/") << 'x' << int(TarFileHeader::PaxExtended);
    for (char flag : {'1', '2', '3', '4', '6'}) {
        QTest::newRow(QByteArray(1, flag).constData())
            << QByteArray("f") << flag << int(TarFileHeader::Other);
    }
    QTest::newRow("5") << QByteArray("d") << '5' << int(TarFileHeader::Directory);
    QTest::newRow("S") << QByteArray("f") << 'S' << int(TarFileHeader::Sparse);
    // Never read as a plain file.
    for (char flag : {'V', 'M', 'D', 'Z', 'z'}) {
        QTest::newRow(QByteArray(1, flag).constData())
            << QByteArray("f") << flag << int(TarFileHeader::Unknown);
    }
    QTest::newRow("slash") << QByteArray("d/") << '0' << int(TarFileHeader::Directory);
    QTest::newRow("slash, NUL") << QByteArray("d/") << '\0' << int(TarFileHeader::Directory);
    // Named like a folder, still what the flag says.
    QTest::newRow("slash, symbolic link") << QByteArray("l/") << '2' << int(TarFileHeader::Other);
    QTest::newRow("slash, hard link") << QByteArray("l/") << '1' << int(TarFileHeader::Other);
    QTest::newRow("slash, device") << QByteArray("c/") << '3' << int(TarFileHeader::Other);
    QTest::newRow("slash, sparse") << QByteArray("s/") << 'S' << int(TarFileHeader::Sparse);
    QTest::newRow("slash, unknown") << QByteArray("v/") << 'V' << int(TarFileHeader::Unknown);
}

void TestTarArchive::headerTypes()
{
    QFETCH(QByteArray, name);
    QFETCH(char, flag);
    QFETCH(int, type);
    const QByteArray block = TarBuilder::Header(name, 0, flag);
    const std::unique_ptr<TarFileHeader> header = TarArchive::GetHeader(block.constData());
    QVERIFY(header->IsValid());
    QCOMPARE(int(header->GetType()), type);
}

void TestTarArchive::unpacksTheSameInAnyPieces_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("whole") << QList<int>{1 << 24};
    QTest::newRow("1 byte") << QList<int>{1};
    QTest::newRow("511 and 513") << QList<int>{511, 513};
    QList<int> random;
    QRandomGenerator generator(42);
    for (int i = 0; i < 64; ++i) {
        random << generator.bounded(1, 3000);
    }
    QTest::newRow("random") << random;
}

void TestTarArchive::unpacksTheSameInAnyPieces()
{
    QFETCH(QList<int>, sizes);
    const QByteArray big = TarBuilder::Pattern(70000, 1);
    const QByteArray small = TarBuilder::Pattern(3, 2);
    const QByteArray exact = TarBuilder::Pattern(1024, 3);
    const QByteArray stream = TarBuilder()
                                  .Directory("Map/")
                                  .File("Map/a.bin", big)
                                  .File("Map/sub/deeper/b.bin", small)
                                  .File("Map/empty", QByteArray())
                                  .File("Map/c.bin", exact)
                                  .End()
                                  .Bytes();
    QTemporaryDir dir;
    TarArchive archive(dir.path(), false);
    Feed(archive, stream, sizes);

    QCOMPARE(ReadAll(dir.filePath("Map/a.bin")), big);
    QCOMPARE(ReadAll(dir.filePath("Map/sub/deeper/b.bin")), small);
    QCOMPARE(ReadAll(dir.filePath("Map/empty")), QByteArray());
    QCOMPARE(ReadAll(dir.filePath("Map/c.bin")), exact);
    QCOMPARE(archive.GetInstallFolder(), QStringLiteral("Map/"));
}

void TestTarArchive::installFolderIsTheLastOpeningDirectory_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("settled");

    QTest::newRow("two directories, then a file")
        << TarBuilder().Directory("Top/").Directory("Top/Inner/").File("Top/Inner/f", "x").End().Bytes()
        << "Top/Inner/" << true;
    QTest::newRow("starts with a file")
        << TarBuilder().File("f", "x").Directory("Later/").End().Bytes() << "" << true;
    QTest::newRow("directories only")
        << TarBuilder().Directory("A/").Directory("B/").End().Bytes() << "B/" << false;
}

void TestTarArchive::installFolderIsTheLastOpeningDirectory()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, folder);
    QFETCH(bool, settled);
    QTemporaryDir dir;
    TarArchive archive(dir.path(), false);
    archive.Unpack(stream);
    QCOMPARE(archive.GetInstallFolder(), folder);
    QCOMPARE(archive.IsInstallFolderSettled(), settled);
}

void TestTarArchive::damagedHeaderIsSkipped()
{
    QByteArray damaged = TarBuilder::Header("lost", 0);
    damaged[0] = 'L';
    const QByteArray stream = TarBuilder().File("before", "1").Raw(damaged).File("after", "2").End().Bytes();
    QTemporaryDir dir;
    TarArchive archive(dir.path(), false);
    // The call that meets the damaged block fails; unpacking carries on behind it.
    QVERIFY(!archive.Unpack(stream));
    archive.Unpack(QByteArray());
    archive.Finish();
    QCOMPARE(ReadAll(dir.filePath("before")), QByteArray("1"));
    QCOMPARE(ReadAll(dir.filePath("after")), QByteArray("2"));
    QVERIFY(!QFile::exists(dir.filePath("lost")));
    // The lost entry is told, where it was; the closing zero blocks are no damage.
    QVERIFY(archive.HasWriteFailure());
    QCOMPARE(archive.FirstUnwrittenEntry(), QStringLiteral("the entry at byte 1024"));
    QCOMPARE(archive.TakeMessages(),
             QStringList{QStringLiteral("Tar header damaged: the entry at byte 1024")});

    TarArchive whole(dir.path(), false);
    whole.Unpack(TarBuilder().File("again", "3").End().Bytes() + QByteArray(10240, '\0'));
    whole.Finish();
    QVERIFY(!whole.HasWriteFailure());
    QVERIFY(whole.TakeMessages().isEmpty());
}

void TestTarArchive::runOfDamagedBlocksDoesNotHoldBackTheRest()
{
    // Blocks that are no header at all, in pieces as a package delivers them:
    // each piece must be unpacked as far as it goes rather than piling up.
    const QByteArray data = TarBuilder::Pattern(5000, 4);
    const QByteArray stream =
        TarBuilder().Raw(TarBuilder::Pattern(400 * 512, 5)).File("after", data).End().Bytes();
    QTemporaryDir dir;
    TarArchive archive(dir.path(), false);
    bool ok = true;
    for (qint64 offset = 0; offset < stream.size(); offset += 102400) {
        ok = archive.Unpack(stream.mid(offset, 102400)) && ok;
    }
    QVERIFY(!ok);
    QCOMPARE(ReadAll(dir.filePath("after")), data);
    QCOMPARE(archive.BytesProcessed(), stream.size() - 512);
}

void TestTarArchive::unsafeEntriesAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<char>("type");
    QTest::newRow("parent") << QByteArray("../evil") << '0';
    QTest::newRow("parent inside") << QByteArray("a/../../evil") << '0';
    QTest::newRow("absolute") << QByteArray("/tmp/evil") << '0';
    QTest::newRow("backslash parent") << QByteArray("..\\evil") << '0';
    QTest::newRow("parent directory") << QByteArray("../evildir/") << '5';
    QTest::newRow("symbolic link") << QByteArray("link") << '2';
    QTest::newRow("hard link") << QByteArray("hard") << '1';
}

void TestTarArchive::unsafeEntriesAreRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(char, type);
    QTemporaryDir outer;
    const QString target = outer.filePath("target");
    QDir().mkpath(target);

    // The refused entry carries data, which must be consumed and not taken for headers.
    const QByteArray inner = TarBuilder().File("smuggled", "no").Bytes();
    const QByteArray stream = TarBuilder().File(name, inner, type).File("kept", "yes").End().Bytes();
    TarArchive archive(target, false);
    archive.Unpack(stream);
    archive.Finish();

    QCOMPARE(ReadAll(target + "/kept"), QByteArray("yes"));
    QVERIFY(!QFile::exists(target + "/smuggled"));
    QVERIFY(!QFile::exists(outer.filePath("evil")));
    QVERIFY(!QFile::exists(outer.filePath("evildir")));
    QVERIFY(!QFile::exists("/tmp/evil"));
    QVERIFY(!QFileInfo::exists(target + "/link"));
    QVERIFY(!QFileInfo::exists(target + "/hard"));
    const QStringList messages = archive.TakeMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(QString::fromUtf8(name)), qPrintable(messages.first()));
}

void TestTarArchive::existingFileIsReplacedNotOverlaid()
{
    QTemporaryDir dir;
    {
        QFile old(dir.filePath("f"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'o'));
    }
    TarArchive archive(dir.path(), false);
    archive.Unpack(TarBuilder().File("f", "new").End().Bytes());
    archive.Finish();
    QCOMPARE(ReadAll(dir.filePath("f")), QByteArray("new"));
}

void TestTarArchive::sameNameTwiceInARowContinuesTheFile()
{
    // The output file stays open until another path comes, so consecutive
    // entries of one name make up one file.
    QTemporaryDir dir;
    {
        TarArchive archive(dir.path(), false);
        archive.Unpack(TarBuilder().File("part", "first-").File("part", "second").End().Bytes());
    }
    QCOMPARE(ReadAll(dir.filePath("part")), QByteArray("first-second"));
}

void TestTarArchive::streamWithoutClosingBlocksKeepsItsLastFile()
{
    QTemporaryDir dir;
    const QByteArray data = TarBuilder::Pattern(700, 9);
    TarArchive archive(dir.path(), false);
    archive.Unpack(TarBuilder().File("one", "1").File("last", data).Bytes());
    archive.Finish();
    QCOMPARE(ReadAll(dir.filePath("one")), QByteArray("1"));
    QCOMPARE(ReadAll(dir.filePath("last")), data);
}

void TestTarArchive::dataPastTheEndIsAFault_data()
{
    QTest::addColumn<QByteArray>("behind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QList<int>>("sizes");
    const QByteArray second = TarBuilder().File("b", "second").End().Bytes();
    for (const QList<int>& sizes : {QList<int>{1 << 24}, QList<int>{1}, QList<int>{511, 513}}) {
        const QByteArray tag = QByteArray::number(sizes.first());
        QTest::newRow("a second archive, " + tag) << second << "b" << sizes;
        QTest::newRow("zeros only, " + tag) << QByteArray(10240, '\0') << QString() << sizes;
        QTest::newRow("a few bytes, " + tag)
            << (QByteArray(1024, '\0') + "junk") << QStringLiteral("the entry at byte 3072") << sizes;
        QTest::newRow("a block that is no header, " + tag)
            << QByteArray(512, 'j') << QStringLiteral("the entry at byte 2048") << sizes;
    }
}

void TestTarArchive::dataPastTheEndIsAFault()
{
    QFETCH(QByteArray, behind);
    QFETCH(QString, entry);
    QFETCH(QList<int>, sizes);
    QTemporaryDir dir;
    TarArchive archive(dir.path(), false);
    Feed(archive, TarBuilder().File("a", "first").End().Bytes() + behind, sizes);
    archive.Finish();
    QCOMPARE(ReadAll(dir.filePath("a")), QByteArray("first"));
    QVERIFY(!QFileInfo::exists(dir.filePath("b")));
    if (entry.isEmpty()) {
        QCOMPARE(archive.GetFault(), TarArchive::Fault::None);
        return;
    }
    QCOMPARE(archive.GetFault(), TarArchive::Fault::PastTheEnd);
    QCOMPARE(archive.FaultEntry(), entry);
    QVERIFY2(archive.FaultText().contains(QLatin1String("after its closing zero blocks")),
             qPrintable(archive.FaultText()));
}

void TestTarArchive::fileWithNoNameIsAFault()
{
    for (const QByteArray& name : {QByteArray(), QByteArray(".")}) {
        QTemporaryDir dir;
        for (const QString& folder : {dir.path(), QString()}) {
            TarArchive archive(folder, false);
            archive.Unpack(TarBuilder().Directory("d/").File(name, "lost").End().Bytes());
            archive.Finish();
            QCOMPARE(archive.GetFault(), TarArchive::Fault::DamagedHeader);
            QCOMPARE(archive.FaultEntry(), QStringLiteral("the entry at byte 512"));
        }
    }
}

void TestTarArchive::extendedSizeThatIsNoNumberIsAFault()
{
    for (const QByteArray& size : {QByteArray("99999999999999999999999"), QByteArray("-512"), QByteArray("4x")}) {
        const QByteArray record = " size=" + size + "\n";
        QByteArray line = QByteArray::number(record.size() + 2) + record;
        if (line.size() != record.size() + 2)
            line = QByteArray::number(record.size() + 3) + record;
        QTemporaryDir dir;
        TarArchive archive(dir.path(), false);
        archive.Unpack(TarBuilder().File("PaxHeaders/f", line, 'x').File("f", "data").End().Bytes());
        archive.Finish();
        QCOMPARE(archive.GetFault(), TarArchive::Fault::DamagedHeader);
        QCOMPARE(archive.FaultEntry(), QStringLiteral("the entry at byte 1024"));
    }
}

namespace {

// Refuses names holding "bad", passes quietly over those holding "skip" and
// keeps what it was asked.
class RecordingCheck : public ITarEntryCheck
{
public:
    bool Admit(const QString& name, quint64 size, Kind kind, QString& refusal) override
    {
        asked << QStringLiteral("%1:%2:%3").arg(name).arg(size).arg(int(kind));
        if (name.contains(QLatin1String("bad")))
            refusal = QStringLiteral("not here");
        return !name.contains(QLatin1String("bad")) && !name.contains(QLatin1String("skip"));
    }
    QStringList asked;
};

} // namespace

void TestTarArchive::entryCheckDecidesBeforeAnythingIsWritten()
{
    QTemporaryDir dir;
    RecordingCheck check;
    TarArchive archive(dir.path(), false);
    archive.SetEntryCheck(&check);
    archive.Unpack(TarBuilder()
                       .Directory("top/")
                       .File("top/good", "123")
                       .Directory("skipped/")
                       .File("skipped/file", "4")
                       .File("top/bad", "56")
                       .Link("top/link", "good")
                       .End()
                       .Bytes());
    archive.Finish();
    QCOMPARE(check.asked, QStringList({"top/:0:1", "top/good:3:0", "skipped/:0:1", "skipped/file:1:0",
                                       "top/bad:2:0", "top/link:0:2"}));
    QCOMPARE(ReadAll(dir.filePath("top/good")), QByteArray("123"));
    // Nothing of what was passed over or refused is on disk, not even a folder.
    QVERIFY(!QFileInfo::exists(dir.filePath("skipped")));
    QVERIFY(!QFileInfo::exists(dir.filePath("top/bad")));
    // Only the refusal counts as a failure, and it is named.
    QVERIFY(archive.HasWriteFailure());
    QCOMPARE(archive.FirstUnwrittenEntry(), QStringLiteral("top/bad"));
}

namespace {

// Takes links (as a file system that has them would), and says what it saw.
class LinkCheck : public ITarEntryCheck
{
public:
    bool Admit(const QString&, quint64, Kind, QString&) override { return true; }
    bool AdmitEntry(const Entry& entry, QString&) override
    {
        seen << QStringLiteral("%1:%2:%3").arg(entry.iName).arg(int(entry.iLink)).arg(entry.iTarget);
        return true;
    }
    QStringList seen;
};

} // namespace

void TestTarArchive::linksAreWrittenOnlyWhereTheCheckTakesThem()
{
    const QByteArray stream = TarBuilder()
                                  .File("a/data", "shared")
                                  .Link("a/second", "a/data", '1')
                                  .Link("a/pointer", "data", '2')
                                  .Link("a/out", "../../outside", '2')
                                  .File("a/second", "replaced") // its own file now, not the other name's
                                  .End()
                                  .Bytes();
    {
        // Nobody takes them on: a fault, named, and nothing made.
        QTemporaryDir dir;
        TarArchive archive(dir.path(), false);
        archive.Unpack(stream);
        archive.Finish();
        QCOMPARE(archive.GetFault(), TarArchive::Fault::Link);
        QCOMPARE(archive.FaultEntry(), QStringLiteral("a/second"));
        QVERIFY(archive.FaultText().contains(QLatin1String("hard link")));
        QVERIFY(!QFileInfo(dir.filePath("a/pointer")).isSymLink());
    }
    QTemporaryDir dir;
    LinkCheck check;
    TarArchive archive(dir.path(), false);
    archive.SetEntryCheck(&check);
    archive.Unpack(stream);
    archive.Finish();
    QCOMPARE(check.seen, QStringList({"a/data:0:", "a/second:1:a/data", "a/pointer:2:data",
                                      "a/out:2:../../outside", "a/second:0:"}));
    QCOMPARE(archive.GetFault(), TarArchive::Fault::None);
    QCOMPARE(ReadAll(dir.filePath("a/data")), QByteArray("shared"));
    QCOMPARE(ReadAll(dir.filePath("a/second")), QByteArray("replaced"));
    QCOMPARE(QFileInfo(dir.filePath("a/pointer")).symLinkTarget(), dir.filePath("a/data"));
    // A link out of the folder is not made, and says so.
    QVERIFY(!QFileInfo(dir.filePath("a/out")).isSymLink());
    QCOMPARE(archive.FirstUnwrittenEntry(), QStringLiteral("a/out"));
}

QTEST_GUILESS_MAIN(TestTarArchive)
#include "TarArchiveTest.moc"
