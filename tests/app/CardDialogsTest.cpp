// The questions the tray window asks about an in-dash unit's memory card,
// as real widgets on the offscreen platform: the restore of an interrupted
// update's backup and the install without a backup when the PC has no room.
// With KESTROVA_SCREENSHOTS=DIR each is also written there as a PNG.
#include "AppFixture.h"
#include "AppNotifier.h"
#include "Delays.h"
#include "DeviceStatusInlineServer.h"
#include "MainWindow.h"
#include "PreferencesDialog.h"

#include <QApplication>
#include <QCheckBox>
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
        QTest::newRow("install without a backup") << false << "Continue without Backup"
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

        if (restore) {
            // What the card's plug-in tells of the card besides its MUID.
            DeviceStatusInlineServer::GetInstance().SetProperty(
                QStringLiteral("CARD0001"), QString(),
                DeviceProperty(QStringLiteral("BackupCardBytes"), QStringLiteral("50331648")));
            emit window.Manager()->requestRestoreImage(QStringLiteral("2027-01-02T17:40:37"),
                                                       QStringLiteral("CARD0001"));
        } else
            emit window.Manager()->requestRestartInstallation();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = Box()) != nullptr);
        QTRY_VERIFY(box->isVisible());
        if (restore) {
            // In the program's language's short form (its seconds, where it
            // shows them, are the recorded ones), held together on one line.
            const QLocale english(QStringLiteral("en_GB"));
            QString when = english.toString(QDateTime(QDate(2027, 1, 2), QTime(17, 40, 37)),
                                            english.dateTimeFormat(QLocale::ShortFormat));
            when.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
            QVERIFY2(box->text().contains(when), qPrintable(box->text()));
            // Which card the backup is of, in words its owner knows: its size, not its MUID.
            QVERIFY2(box->text().contains(
                         english.formattedDataSize(50331648, 1, QLocale::DataSizeTraditionalFormat)),
                     qPrintable(box->text()));
            QVERIFY2(!box->text().contains(QLatin1String("CARD0001")), qPrintable(box->text()));
            QVERIFY(box->text().contains(QLatin1String("Tarnex"))); // the placeholder is filled
        } else {
            // The question names what its button does, and says what is at stake.
            QVERIFY2(
                box->text().contains(QLatin1String("continue the installation directly on the memory card")),
                qPrintable(box->text()));
            QVERIFY(box->text().contains(QLatin1String("Tarnex")));
            QVERIFY2(box->informativeText().contains(QLatin1String("no backup")),
                     qPrintable(box->informativeText()));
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

    // A backup recorded to the minute (an older plug-in) shows no made-up
    // seconds; a named card is named; Cancel on a damaged card says it stays so.
    void restoreQuestionOfADamagedNamedCard()
    {
        AppFixture fixture;
        MainWindow window(fixture.Manager({{"Ports/FlashConnection", "0"}}).release(), false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();
        DeviceStatusInlineServer& store = DeviceStatusInlineServer::GetInstance();
        store.SetProperty(QStringLiteral("CARD0002"), QString(),
                          DeviceProperty(QStringLiteral("BackupCardName"), QStringLiteral("NAVCARD")));
        store.SetProperty(QStringLiteral("CARD0002"), QString(),
                          DeviceProperty(QStringLiteral("BackupCardDamaged"), QStringLiteral("true")));
        emit window.Manager()->requestRestoreImage(QStringLiteral("2027-01-02 17:40"),
                                                   QStringLiteral("CARD0002"));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = Box()) != nullptr);
        QVERIFY2(box->text().contains(QLatin1String("the Tarnex memory card named \"NAVCARD\"")),
                 qPrintable(box->text()));
        QVERIFY2(box->text().contains(QLatin1String("17:40")), qPrintable(box->text()));
        QVERIFY2(!box->text().contains(QLatin1String("17:40:00")), qPrintable(box->text()));
        QVERIFY2(box->informativeText().contains(QLatin1String("stays damaged")),
                 qPrintable(box->informativeText()));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("Cancel"))
                button->click();
        }
        QTRY_VERIFY(Box() == nullptr || !Box()->isVisible());
    }

    // Cancel on a readable card's restore question leaves it as it was: that
    // used to read as a broken card too. A damaged card's Cancel stays a failure.
    void cancelOfARestoreIsNoFailureUnlessTheCardIsDamaged_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("readable") << false;
        QTest::newRow("damaged") << true;
    }

    void cancelOfARestoreIsNoFailureUnlessTheCardIsDamaged()
    {
        QFETCH(bool, damaged);
        AppFixture fixture;
        MainWindow window(fixture.Manager({{"Ports/FlashConnection", "0"}}).release(), false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();
        DeviceStatusInlineServer::GetInstance().SetProperty(
            QStringLiteral("CARD0003"), QString(),
            DeviceProperty(QStringLiteral("BackupCardDamaged"), damaged ? "true" : "false"));
        emit window.Manager()->requestRestoreImage(QStringLiteral("2027-01-02T17:40:37"),
                                                   QStringLiteral("CARD0003"));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = Box()) != nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("Cancel"))
                button->click();
        }
        window.Manager()->SetState(InstallFailed);
        QTRY_VERIFY(!window.Manager()->MessageAreaText().isEmpty());
        QCOMPARE(
            window.Manager()->MessageAreaText().contains(QLatin1String("The installation was cancelled")),
            !damaged);
        DeviceStatusInlineServer::GetInstance().Clear();
    }

    // Cancel on the no-room question is the owner's choice: it used to read as
    // a broken card ("Something has gone wrong..."), with the error picture.
    void cancelOnTheNoRoomQuestionIsNoFailure()
    {
        AppFixture fixture;
        MainWindow window(fixture.Manager({{"Ports/FlashConnection", "0"}}).release(), false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();
        emit window.Manager()->requestRestartInstallation();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = Box()) != nullptr);
        // In front of the main dialog, a popup that stays on top.
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("Cancel"))
                button->click();
        }
        // (Without a card the manager has nothing to cancel: the state it sets is set here.)
        window.Manager()->SetState(InstallFailed);
        QTRY_VERIFY2(
            window.Manager()->MessageAreaText().contains(QLatin1String("The installation was cancelled")),
            qPrintable(window.Manager()->MessageAreaText()));
        QVERIFY(!window.Manager()->MessageAreaText().contains(QLatin1String("gone wrong")));
        QCOMPARE(window.ShownState(InstallFailed), ItemsToInstall);
        QVERIFY(window.TrayImage() != QLatin1String(":/images/icons/broken.png"));
        // The next install is told as usual.
        window.Manager()->SetState(BusyInstalling);
        window.Manager()->SetState(InstallFailed);
        QTRY_VERIFY(!window.Manager()->MessageAreaText().contains(QLatin1String("cancelled")));
    }

    // The Backup tab's choice: through a backup unless the preferences say no.
    void backupChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("not set") << "" << true;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
    }

    void backupChoice()
    {
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        AppFixture fixture;
        IniFile ini;
        if (!stored.isEmpty())
            ini.SetKeyValue("App", "UpdateThroughBackup", stored);
        PreferencesDialog dialog(
            ini, {}, PreferencesDialog::UpdateInformation{"3.0.0", "3.0.0", false, false}, 4123, true, false);
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxBackup"));
        QVERIFY(box);
        QCOMPARE(box->isChecked(), checked);
        box->setChecked(!checked);
        dialog.findChild<QPushButton*>(QStringLiteral("pushButtonSave"))->click();
        QCOMPARE(AppFixture::Value(dialog.Preferences(), "App", "UpdateThroughBackup"),
                 IniFile::ToString(!checked));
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
