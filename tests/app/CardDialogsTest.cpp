// The questions the tray window asks about an in-dash unit's memory card,
// as real widgets on the offscreen platform: the restore of an interrupted
// update's backup and the install without a backup when the PC has no room.
// With KESTROVA_SCREENSHOTS=DIR each is also written there as a PNG.
#include "AppFixture.h"
#include "AppNotifier.h"
#include "Delays.h"
#include "MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class CardDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ApplicationState>("ApplicationState");
        Delays::SetScaleForTesting(0.01);
        SupporterManager::SetDelayScaleForTesting(0.01);
    }

    void questions_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("picture");
        QTest::newRow("restore the backup") << true << "Restore"
                                            << "card-restore-question.png";
        QTest::newRow("install without a backup") << false << "Restart Installation"
                                                  << "card-no-room-question.png";
    }

    void questions()
    {
        QFETCH(bool, restore);
        QFETCH(QString, accept);
        QFETCH(QString, picture);
        AppFixture fixture;
        MainWindow window(fixture.Manager({{"Ports/FlashConnection", "0"}}).release(), false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();

        if (restore)
            emit window.Manager()->requestRestoreImage(QStringLiteral("2027-01-02 17:40"));
        else
            emit window.Manager()->requestRestartInstallation();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = Box()) != nullptr);
        QTRY_VERIFY(box->isVisible());
        if (restore) {
            QVERIFY2(box->text().contains(QLatin1String("2027-01-02 17:40")), qPrintable(box->text()));
            QVERIFY(box->text().contains(QLatin1String("Tarnex"))); // the placeholder is filled
        } else {
            QVERIFY(box->text().contains(QLatin1String("not enough space")));
        }
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        QVERIFY2(buttons.contains(accept) && buttons.contains(QStringLiteral("Cancel")),
                 qPrintable(buttons.join(',')));

        const QString folder = qEnvironmentVariable("KESTROVA_SCREENSHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            QVERIFY(box->grab().save(QDir(folder).filePath(picture)));
        }

        // Either answer closes the question (the manager, without a card, has nothing to do).
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == accept)
                button->click();
        }
        QTRY_VERIFY(Box() == nullptr || !Box()->isVisible());
    }

private:
    static QMessageBox* Box()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }
};

QTEST_MAIN(CardDialogsTest)
#include "CardDialogsTest.moc"
