#include "UnitKindTable.h"

#include "DeviceNavFactory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTest>

// The per-kind table: the rows of the three kinds the program knows, what
// detection makes of a unit, what a product without a row counts as, rows
// written as JSON and rows injected by a test. The DashUnitBroker beside
// this test is a plug-in without a row, so the built-in row must stand.
class UnitKindTableTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsOfTheKnownKinds_data();
    void rowsOfTheKnownKinds();
    void productWithoutRow();
    void detection_data();
    void detection();
    void theNetworkPluginCarriesItsRow();
    void rowsFromJson_data();
    void rowsFromJson();
    void injectedRowGoesAway();
};

void UnitKindTableTest::rowsOfTheKnownKinds_data()
{
    QTest::addColumn<uint>("productId");
    QTest::addColumn<QString>("category");
    // inDash, cachingCompulsory, findUpdates, prepareDocument, identifiesUnit,
    // networkLink, massStorageSetting, resumeAtStart, isDefault
    QTest::addColumn<QString>("flags");
    QTest::newRow("mass storage") << uint(DeviceNavFactory::kProductMassStorage) << "mass-storage"
                                  << "011010100";
    QTest::newRow("in-dash") << uint(DeviceNavFactory::kProductInDashV3) << "mass-storage3"
                             << "110110010";
    QTest::newRow("network link") << uint(DeviceNavFactory::kProductEthernet) << "ethernet"
                                  << "001001011";
}

void UnitKindTableTest::rowsOfTheKnownKinds()
{
    QFETCH(uint, productId);
    QFETCH(QString, category);
    QFETCH(QString, flags);
    const UnitKind* kind = UnitKindTable::Instance().Find(productId);
    QVERIFY(kind);
    QCOMPARE(kind->category, category);
    const bool values[] = {
        kind->inDash,         kind->cachingCompulsory, kind->findUpdates,        kind->prepareDocument,
        kind->identifiesUnit, kind->networkLink,       kind->massStorageSetting, kind->resumeAtStart,
        kind->isDefault};
    QString actual;
    for (bool value : values)
        actual += value ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(actual, flags);
    QCOMPARE(UnitKindTable::Instance().Rows().size(), 3);
    QCOMPARE(UnitKindTable::Instance().DefaultProductId(), DeviceNavFactory::kProductEthernet);
    QCOMPARE(UnitKindTable::Instance().FirstInDash()->productId, DeviceNavFactory::kProductInDashV3);
}

void UnitKindTableTest::productWithoutRow()
{
    QVERIFY(!UnitKindTable::Instance().Find(2));
    // As every rule read before kinds had rows: no category, identified by its
    // manager, held back by [Environment] MassStorage, "Find Updates" allowed.
    const UnitKind kind = UnitKindTable::KindOf(2);
    QCOMPARE(kind.productId, 2u);
    QVERIFY(kind.category.isEmpty());
    QVERIFY(kind.identifiesUnit && kind.massStorageSetting && kind.findUpdates);
    QVERIFY(!kind.inDash && !kind.cachingCompulsory && !kind.prepareDocument && !kind.networkLink &&
            !kind.resumeAtStart && !kind.isDefault);
}

void UnitKindTableTest::detection_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<uint>("usbProductId");
    QTest::addColumn<uint>("productId");
    QTest::newRow("in-dash unit") << false << 0x1000u << uint(DeviceNavFactory::kProductInDashV3);
    QTest::newRow("other storage unit") << false << 0x1001u << uint(DeviceNavFactory::kProductMassStorage);
    QTest::newRow("storage, product 0") << false << 0u << uint(DeviceNavFactory::kProductMassStorage);
    QTest::newRow("network unit") << true << 0x5A56u << uint(DeviceNavFactory::kProductEthernet);
    QTest::newRow("network, any product") << true << 0x1000u << uint(DeviceNavFactory::kProductEthernet);
}

void UnitKindTableTest::detection()
{
    QFETCH(bool, network);
    QFETCH(uint, usbProductId);
    QFETCH(uint, productId);
    const UnitKind* kind = UnitKindTable::Instance().FindForDetection(
        network ? UnitKind::Link::Network : UnitKind::Link::Storage, quint16(usbProductId));
    QVERIFY(kind);
    QCOMPARE(kind->productId, productId);
}

void UnitKindTableTest::theNetworkPluginCarriesItsRow()
{
    QPluginLoader plugin(QStringLiteral(KESTROVA_PLUGIN_DIR "/LanUnitBroker"));
    const QJsonObject meta = plugin.metaData().value(QLatin1String("MetaData")).toObject();
    QVERIFY2(!meta.isEmpty(), qPrintable(plugin.fileName()));
    QVERIFY(!plugin.isLoaded());
    UnitKind row;
    QString error;
    QVERIFY2(UnitKind::FromJson(meta, row, &error), qPrintable(error));
    QVERIFY(row == *UnitKindTable::Instance().Find(DeviceNavFactory::kProductEthernet));
}

void UnitKindTableTest::rowsFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: the row is taken
    QTest::newRow("smallest row") << QByteArray(R"({"productId": 7, "category": "seven"})") << QString();
    QTest::newRow("full detection") << QByteArray(
                                           R"({"productId": 7, "category": "x", "detect": {"link": "network",
                          "usbProductIds": [0, 65535], "fallback": true}})")
                                    << QString();
    QTest::newRow("no product id") << QByteArray(R"({"category": "x"})") << "productId";
    QTest::newRow("product id 0") << QByteArray(R"({"productId": 0, "category": "x"})") << "productId";
    QTest::newRow("product id as text")
        << QByteArray(R"({"productId": "1", "category": "x"})") << "productId";
    QTest::newRow("fractional product id")
        << QByteArray(R"({"productId": 1.5, "category": "x"})") << "productId";
    QTest::newRow("product id too large")
        << QByteArray(R"({"productId": 4294967296, "category": "x"})") << "productId";
    QTest::newRow("no category") << QByteArray(R"({"productId": 7})") << "category";
    QTest::newRow("category with a quote")
        << QByteArray(R"({"productId": 7, "category": "a\"b"})") << "category";
    QTest::newRow("category too long")
        << QByteArray(R"({"productId": 7, "category": ")" + QByteArray(65, 'a') + R"("})") << "category";
    QTest::newRow("flag as text") << QByteArray(R"({"productId": 7, "category": "x", "inDash": "true"})")
                                  << "inDash";
    QTest::newRow("detect not an object")
        << QByteArray(R"({"productId": 7, "category": "x", "detect": []})") << "detect";
    QTest::newRow("unknown link") << QByteArray(
                                         R"({"productId": 7, "category": "x", "detect": {"link": "wifi"}})")
                                  << "link";
    QTest::newRow("USB product id too large")
        << QByteArray(
               R"({"productId": 7, "category": "x", "detect": {"link": "storage", "usbProductIds": [65536]}})")
        << "usbProductIds";
    QTest::newRow("too many USB product ids")
        << QByteArray(
               R"({"productId": 7, "category": "x", "detect": {"link": "storage", "usbProductIds": [)" +
               QByteArray("1,").repeated(64) + "1]}}")
        << "usbProductIds";
    QTest::newRow("fallback as number")
        << QByteArray(R"({"productId": 7, "category": "x", "detect": {"link": "storage", "fallback": 1}})")
        << "fallback";
}

void UnitKindTableTest::rowsFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QVERIFY(document.isObject());
    UnitKind kind;
    kind.category = QStringLiteral("untouched");
    QString reason;
    const bool taken = UnitKind::FromJson(document.object(), kind, &reason);
    if (error.isEmpty()) {
        QVERIFY2(taken, qPrintable(reason));
        QCOMPARE(kind.productId, 7u);
        QVERIFY(!kind.inDash && !kind.identifiesUnit && !kind.massStorageSetting);
    } else {
        QVERIFY(!taken);
        QVERIFY2(reason.contains(error), qPrintable(reason));
        QCOMPARE(kind.category, QStringLiteral("untouched"));
    }
}

void UnitKindTableTest::injectedRowGoesAway()
{
    UnitKindTable& table = UnitKindTable::Instance();
    const UnitKind inDash = *table.Find(DeviceNavFactory::kProductInDashV3);
    {
        UnitKind changed = inDash;
        changed.category = QStringLiteral("changed");
        UnitKind extra;
        extra.productId = 0x7777;
        extra.category = QStringLiteral("extra");
        extra.detected = true;
        extra.usbProductIds = {0x2002};
        const UnitKindTable::Injection one(changed);
        const UnitKindTable::Injection two(extra);
        QCOMPARE(table.Find(DeviceNavFactory::kProductInDashV3)->category, QStringLiteral("changed"));
        QCOMPARE(table.FindForDetection(UnitKind::Link::Storage, 0x2002)->productId, 0x7777u);
    }
    QVERIFY(*table.Find(DeviceNavFactory::kProductInDashV3) == inDash);
    QVERIFY(!table.Find(0x7777));
    QCOMPARE(table.FindForDetection(UnitKind::Link::Storage, 0x2002)->productId,
             DeviceNavFactory::kProductMassStorage);
}

QTEST_GUILESS_MAIN(UnitKindTableTest)
#include "UnitKindTableTest.moc"
