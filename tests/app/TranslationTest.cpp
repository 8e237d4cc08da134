#include "MainDialog.h"
#include "ProgramTexts.h"
#include "StatusDisplay.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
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
        // The end of the road speaks one language, whatever the kind of unit.
        input.state = InstallCompleted;
        const QString network = StatusDisplay::For(input).message;
        QVERIFY2(network.contains(QStringLiteral("Sie können Ihr Navigationsgerät jetzt trennen.")), qPrintable(network));
        QVERIFY2(!network.contains(QStringLiteral("You can")), qPrintable(network));
        input.ejectOffered = true;
        const QString storage = StatusDisplay::For(input).message;
        QVERIFY2(storage.contains(QStringLiteral("Die Arbeit mit Ihrem Go 500 ist abgeschlossen.")), qPrintable(storage));
        input.inDash = true;
        const QString card = StatusDisplay::For(input).message;
        QVERIFY2(!card.contains(QStringLiteral("Choose")), qPrintable(card));
        QCoreApplication::removeTranslator(&translator);
    }

    // Before the feed has delivered a file the installed one serves, at
    // start-up and on a change of language alike; en_GB is built in.
    void installedTextsServeUntilTheFeedDeliversItsOwn()
    {
        QTemporaryDir userData;
        SystemConfig::SetTestPath(userData.path());
        QTranslator translator;
        QVERIFY(
            ProgramTexts::Load(translator, QStringLiteral("de_DE"), QStringLiteral(KESTROVA_TRANSLATIONS)));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(MainDialog::StateLabel(Connected), QStringLiteral("Verbunden"));
        QCoreApplication::removeTranslator(&translator);

        QTranslator builtIn;
        QVERIFY(!ProgramTexts::Load(builtIn, QStringLiteral("en_GB"), QStringLiteral(KESTROVA_TRANSLATIONS)));
        QVERIFY(!ProgramTexts::Load(builtIn, QStringLiteral("xx_XX"), QStringLiteral(KESTROVA_TRANSLATIONS)));
        SystemConfig::SetTestPath(QString());
    }
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
