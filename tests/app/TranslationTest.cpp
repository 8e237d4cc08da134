#include "MainDialog.h"
#include "StatusDisplay.h"

#include <QTranslator>
#include <QtTest>

// The German translation as built from its .ts source, under the file name
// the configuration feed's translation table uses.
class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void germanTextsReplaceTheBuiltInOnes()
    {
        QTranslator translator;
        QVERIFY(
            translator.load(QStringLiteral("ZorvikSupporter_de_DE"), QStringLiteral(KESTROVA_TRANSLATIONS)));
        QCOMPARE(MainDialog::StateLabel(Connected), QStringLiteral("Connected"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(MainDialog::StateLabel(Connected), QStringLiteral("Verbunden"));
        StatusDisplay::Input input;
        input.state = BusyCaching;
        input.deviceName = QStringLiteral("Go 500");
        QCOMPARE(StatusDisplay::For(input).message,
                 QStringLiteral("Inhalte für Ihr Go 500 werden heruntergeladen"));
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
