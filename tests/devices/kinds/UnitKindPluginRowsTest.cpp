#include "DeviceNavFactory.h"
#include "Logger.h"
#include "UnitKindTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The rows that installed plug-ins carry. Beside this test: a DashUnitBroker
// whose row differs from the built-in one, a DiskUnitBroker whose row names
// the in-dash product id and a LanUnitBroker whose row does not parse.
class UnitKindPluginRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(iFolder.isValid());
        Logger::SetLoggerFileName(iFolder.filePath(QStringLiteral("Log.txt")));
        Logger::GetInstance().SetLevel(Logger::Information | Logger::Warning | Logger::Error);
    }

    void aPluginsRowReplacesTheBuiltInOne()
    {
        const UnitKind* dash = UnitKindTable::Instance().Find(DeviceNavFactory::kProductInDashV3);
        QVERIFY(dash);
        QCOMPARE(dash->category, QStringLiteral("card-row"));
        QVERIFY(!dash->findUpdates); // left out: false
        QCOMPARE(UnitKindTable::Instance().FindForDetection(UnitKind::Link::Storage, 0x1001)->productId,
                 DeviceNavFactory::kProductInDashV3);
    }

    void rowsThatDoNotFitAreIgnored()
    {
        const UnitKind* disk = UnitKindTable::Instance().Find(DeviceNavFactory::kProductMassStorage);
        QVERIFY(disk);
        QCOMPARE(disk->category, QStringLiteral("mass-storage"));
        const UnitKind* lan = UnitKindTable::Instance().Find(DeviceNavFactory::kProductEthernet);
        QVERIFY(lan);
        QCOMPARE(lan->category, QStringLiteral("ethernet"));
        QFile log(Logger::LoggerFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("DiskUnitBroker.so ignored: it names product 0x1000")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("LanUnitBroker.so ignored: \"category\"")), qPrintable(text));
    }

private:
    QTemporaryDir iFolder;
};

QTEST_GUILESS_MAIN(UnitKindPluginRowsTest)
#include "UnitKindPluginRowsTest.moc"
