// The card's small rules as tables: its identity file, the prepare document,
// the record of what is installed and the room a backup needs.
#include "CardBackup.h"
#include "CardIdentity.h"
#include "CardWork.h"
#include "InstalledList.h"
#include "PrepareDocument.h"

#include <QTemporaryDir>
#include <QtTest>

class CardRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // A card's image that is a link, or lies behind one, is never taken: the
    // card could point it at any file of the PC.
    void imageMustBeInItsVolume()
    {
        QTemporaryDir dir;
        const QString volume = dir.filePath(QStringLiteral("card"));
        QVERIFY(QDir().mkpath(volume + "/loopdir"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QFile outside(dir.filePath(QStringLiteral("elsewhere/user.img")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        QFile inside(volume + "/ZORVIK.000");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        QVERIFY(CardWork::IsImageInVolume(volume + "/ZORVIK.000", volume));
        QVERIFY(QFile::link(outside.fileName(), volume + "/ZORVIK.001"));
        QVERIFY(!CardWork::IsImageInVolume(volume + "/ZORVIK.001", volume));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), volume + "/linked"));
        QVERIFY(!CardWork::IsImageInVolume(volume + "/linked/user.img", volume));
        QVERIFY(!CardWork::IsImageInVolume(volume + "/loopdir", volume)); // a folder
        QVERIFY(!CardWork::IsImageInVolume(outside.fileName(), volume));
    }

    void identity_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("rsid");
        QTest::newRow("whole") << QByteArray("MUID=ab12\nVersion=3.2\nRSID=R7-2210\n") << true << "AB12"
                               << "3.2"
                               << "R7-2210";
        QTest::newRow("blanks, comments, other keys, CRLF")
            << QByteArray("# card\r\n\r\nModel = T3\r\nMUID = X9 \r\n") << true << "X9"
            << ""
            << "";
        QTest::newRow("no MUID") << QByteArray("Version=3.2\n") << false << ""
                                 << ""
                                 << "";
        QTest::newRow("MUID with a hyphen") << QByteArray("MUID=AB-12\n") << false << ""
                                            << ""
                                            << "";
        QTest::newRow("MUID twice") << QByteArray("MUID=A\nMUID=B\n") << false << ""
                                    << ""
                                    << "";
        QTest::newRow("version not a version") << QByteArray("MUID=A\nVersion=3.x\n") << false << ""
                                               << ""
                                               << "";
        QTest::newRow("RSID with a slash") << QByteArray("MUID=A\nRSID=../x\n") << false << ""
                                           << ""
                                           << "";
        QTest::newRow("value too long") << QByteArray("MUID=" + QByteArray(65, 'A') + "\n") << false << ""
                                        << ""
                                        << "";
        QTest::newRow("too large") << QByteArray("MUID=A\n" + QByteArray(5000, '#')) << false << ""
                                   << ""
                                   << "";
    }

    void identity()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto identity = CardIdentity::Parse(text);
        QCOMPARE(identity.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, muid);
        QFETCH(QString, version);
        QFETCH(QString, rsid);
        QCOMPARE(identity->muid, muid);
        QCOMPARE(identity->version, version);
        QCOMPARE(identity->rsid, rsid);
        QCOMPARE(CardIdentity::Parse(identity->ToText())->muid, muid);
    }

    void prepareDocument_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("removals");
        QTest::newRow("two files") << QByteArray("<prepare muid='A'><remove path='maps/a.map'/>"
                                                 "<remove path='/voices//b.voice'/></prepare>")
                                   << true << QStringList{"maps/a.map", "voices/b.voice"};
        QTest::newRow("outside, system, empty and repeated are dropped")
            << QByteArray("<prepare><remove path='../etc/passwd'/><remove path='maps/../../x'/>"
                          "<remove path='System/identity.txt'/><remove path='personal/favourites/home'/>"
                          "<remove path=''/><remove/>"
                          "<remove path='a'/><remove path='a'/></prepare>")
            << true << QStringList{"a"};
        QTest::newRow("nested remove is not taken")
            << QByteArray("<prepare><x><remove path='a'/></x></prepare>") << true << QStringList{};
        QTest::newRow("another document")
            << QByteArray("<peek muid='A' jobs='2'/>") << false << QStringList{};
        QTest::newRow("not XML") << QByteArray("<prepare><remove") << false << QStringList{};
        QTest::newRow("too large") << QByteArray("<prepare>" + QByteArray(70000, ' ') + "</prepare>") << false
                                   << QStringList{};
    }

    void prepareDocument()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, valid);
        QFETCH(QStringList, removals);
        const auto parsed = PrepareDocument::Parse(document);
        QCOMPARE(parsed.has_value(), valid);
        if (parsed)
            QCOMPARE(parsed->removals, removals);
    }

    void manyRemovalsAreBounded()
    {
        QByteArray document = "<prepare>";
        for (int i = 0; i < PrepareDocument::kMaxRemovals + 50; ++i)
            document += "<remove path='f" + QByteArray::number(i) + "'/>";
        document += "</prepare>";
        QCOMPARE(PrepareDocument::Parse(document)->removals.size(), PrepareDocument::kMaxRemovals);
    }

    void installedList()
    {
        InstalledList list = InstalledList::Parse("ABC http://m/a.pkg\n\nnoSpace\nd41d http://m/b.voice\n");
        QVERIFY(list.Contains(QStringLiteral("http://m/a.pkg"), "abc"));
        QVERIFY(
            !list.Contains(QStringLiteral("http://m/a.pkg"), "abd")); // changed content is installed again
        QVERIFY(!list.Contains(QStringLiteral("http://m/b.voice"), QByteArray())); // no digest: not known
        list.Add(QStringLiteral("http://m/a.pkg"), "FFF");
        const InstalledList again = InstalledList::Parse(list.ToText());
        QCOMPARE(again.Entries().size(), 2);
        QVERIFY(again.Contains(QStringLiteral("http://m/a.pkg"), "fff"));
    }

    // What the card's record writes, its reader takes: at the bound of
    // lines and of bytes, the oldest lines make room for the newest.
    void installedListAtItsBoundsReadsBack_data()
    {
        QTest::addColumn<int>("urlLength");
        QTest::newRow("lines") << 20;
        QTest::newRow("bytes") << 200;
    }

    void installedListAtItsBoundsReadsBack()
    {
        QFETCH(int, urlLength);
        InstalledList list;
        QString last;
        for (int i = 0; i < InstalledList::kMaxEntries + 50; ++i) {
            last = QStringLiteral("http://m/%1/").arg(i) + QString(urlLength, QLatin1Char('u'));
            list.Add(last, QByteArray(32, 'a'));
        }
        QVERIFY(list.ToText().size() <= InstalledList::kMaxSize);
        QVERIFY(list.Entries().size() <= InstalledList::kMaxEntries);
        const InstalledList back = InstalledList::Parse(list.ToText());
        QCOMPARE(back.Entries().size(), list.Entries().size());
        QVERIFY(back.Contains(last, QByteArray(32, 'a')));
    }

    // Which card a backup belongs to: the one it was made of, and no other.
    void backupBelongsToItsCard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QByteArray>("uuid");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("belongs");
        const QByteArray uuid = "00112233445566778899aabbccddeeff";
        const QByteArray other = "ffeeddccbbaa99887766554433221100";
        QTest::newRow("same MUID") << "ZORVIK.000" << qint64(1 << 20) << "card0001" << other << false << true;
        QTest::newRow("another MUID")
            << "ZORVIK.000" << qint64(1 << 20) << "CARD0002" << uuid << false << false;
        QTest::newRow("clean without identity")
            << "ZORVIK.000" << qint64(1 << 20) << "" << uuid << false << false;
        QTest::newRow("damaged, same UUID") << "ZORVIK.000" << qint64(1 << 20) << "" << uuid << true << true;
        QTest::newRow("damaged, another UUID")
            << "ZORVIK.000" << qint64(1 << 20) << "" << other << true << false;
        QTest::newRow("damaged, no UUID")
            << "ZORVIK.000" << qint64(1 << 20) << "" << QByteArray() << true << false;
        QTest::newRow("another size")
            << "ZORVIK.000" << qint64(2 << 20) << "CARD0001" << uuid << false << false;
        QTest::newRow("another name")
            << "ZORVIK.001" << qint64(1 << 20) << "CARD0001" << uuid << false << false;
    }

    void backupBelongsToItsCard()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, muid);
        QFETCH(QByteArray, uuid);
        QFETCH(bool, damaged);
        QFETCH(bool, belongs);
        CardBackup backup;
        backup.muid = QStringLiteral("CARD0001");
        backup.imageName = QStringLiteral("ZORVIK.000");
        backup.imageSize = 1 << 20;
        backup.uuid = "00112233445566778899aabbccddeeff";
        CardBackup::Card card{name, size, muid, uuid, damaged};
        QCOMPARE(backup.BelongsTo(card), belongs);
    }

    void backupRoom_data()
    {
        QTest::addColumn<qint64>("imageSize");
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("room");
        const qint64 spare = CardBackup::kSpareBytes;
        QTest::newRow("no spare left") << qint64(1) << qint64(1) << false;
        QTest::newRow("exactly image and spare") << qint64(4000) << 4000 + spare << true;
        QTest::newRow("one byte short") << qint64(4000) << 3999 + spare << false;
        QTest::newRow("large card, larger disk") << (qint64(16) << 30) << (qint64(100) << 30) << true;
        QTest::newRow("unreadable volume") << qint64(10) << qint64(-1) << false;
        QTest::newRow("empty image") << qint64(0) << spare << true;
    }

    void backupRoom()
    {
        QFETCH(qint64, imageSize);
        QFETCH(qint64, freeBytes);
        QFETCH(bool, room);
        QCOMPARE(CardBackup::HasRoomForBackup(imageSize, freeBytes), room);
    }

    // A backup is the card whole, personal/ too: no other local user reads
    // it, even where the home folder is open to all (useradd's default).
    void backupIsTheUsersOnly()
    {
        QTemporaryDir data;
        QVERIFY(QFile::setPermissions(data.path(), QFile::permissions(data.path()) | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
        CardBackup backup;
        backup.muid = QStringLiteral("ABCDEF12");
        backup.imageName = QStringLiteral("card.img");
        backup.created = QDateTime::currentDateTimeUtc();
        QVERIFY(backup.Save(data.path()));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString& folder : {CardBackup::Folder(data.path(), backup.muid),
                                      QFileInfo(CardBackup::Folder(data.path(), backup.muid)).path()})
            QVERIFY2(!(QFile::permissions(folder) & others), qPrintable(folder));
        // Made before the copy, as the card's work makes it.
        QTemporaryDir other;
        QVERIFY(CardBackup::MakeFolder(other.path(), backup.muid));
        QVERIFY(!(QFile::permissions(CardBackup::Folder(other.path(), backup.muid)) & others));
    }
};

QTEST_GUILESS_MAIN(CardRulesTest)
#include "CardRulesTest.moc"
