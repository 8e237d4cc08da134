// The tray window offers to eject a memory card once it is up to date, and
// ejects it (flushed; without a disk service, safe to remove) when asked.
#include "AppNotifier.h"
#include "CardFixture.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "MainWindow.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QMessageBox* BoxSaying(const char* words)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text().contains(QLatin1String(words)))
            return box;
    }
    return nullptr;
}

void Click(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            button->click();
    }
}

} // namespace

class CardEjectOfferTest : public QObject
{
    Q_OBJECT

private slots:
    void upToDateCardIsOfferedAnEject()
    {
        QTemporaryDir dir;
        static SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        qputenv("PATH", qgetenv("PATH") + ":/usr/sbin:/sbin");
        SystemConfig::SetTestPath(dir.filePath(QStringLiteral("user")));
        DeviceNavFactory::GetInstance(&hook).SetPluginPathForTesting(DeviceNavFactory::kProductInDashV3,
                                                                     QStringLiteral(KESTROVA_DASH_PLUGIN));
        SupporterManager::SetDelayScaleForTesting(0.01);

        CardFixture card(dir.path());
        QVERIFY(card.MakeContent());
        QVERIFY(card.StartServices());
        QVERIFY(card.MakeCard());
        QVERIFY(card.WriteSettings("UpdateThroughBackup=false\n"));
        auto* manager = new SupporterManager;
        manager->ReadPreferences(false);
        MainWindow window(manager, false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();
        manager->onDeviceArrival(*card.Record());

        QMessageBox* offer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((offer = BoxSaying("up to date")) != nullptr, 60000);
        QCOMPARE(manager->State(), InstallCompleted);
        QVERIFY(offer->text().contains(QLatin1String("Tarnex")));
        Click(offer, QStringLiteral("&Eject"));
        QMessageBox* done = nullptr;
        // Without a disk service the card is flushed but not ejected: nothing
        // calls it safe, and the user is told what to do.
        QTRY_VERIFY_WITH_TIMEOUT((done = BoxSaying("could not be ejected")) != nullptr, 30000);
        QVERIFY2(done->informativeText().contains(QLatin1String("no disk service could eject it")),
                 qPrintable(done->informativeText()));
        QVERIFY(!done->text().contains(QLatin1String("safe")) &&
                !done->informativeText().contains(QLatin1String("safe")));
        Click(done, QStringLiteral("Close"));

        // Once per arrival: the same state again asks nothing.
        window.onApplicationStateChanged(InstallCompleted);
        QTest::qWait(100);
        QVERIFY(!BoxSaying("up to date"));
        manager->Stop();
        DeviceStatusInlineServer::GetInstance().Clear();
    }

    // The question used to stay on screen for a card that had gone, and its
    // "Eject" then did nothing.
    void thePulledCardsQuestionCloses()
    {
        QTemporaryDir dir;
        static SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        SystemConfig::SetTestPath(dir.filePath(QStringLiteral("user")));
        DeviceNavFactory::GetInstance(&hook).SetPluginPathForTesting(DeviceNavFactory::kProductInDashV3,
                                                                     QStringLiteral(KESTROVA_DASH_PLUGIN));
        SupporterManager::SetDelayScaleForTesting(0.01);
        CardFixture card(dir.path());
        QVERIFY(card.MakeContent());
        QVERIFY(card.StartServices());
        QVERIFY(card.MakeCard());
        QVERIFY(card.WriteSettings("UpdateThroughBackup=false\n"));
        auto* manager = new SupporterManager;
        manager->ReadPreferences(false);
        MainWindow window(manager, false, nullptr);
        auto* notifier = new AppNotifier(&window);
        notifier->Start();
        window.SetAppNotifier(notifier);
        window.onStart();
        const std::unique_ptr<DeviceNav> record = card.Record();
        manager->onDeviceArrival(*record);
        QTRY_VERIFY_WITH_TIMEOUT(BoxSaying("up to date") != nullptr, 60000);

        QVERIFY(card.Pull());
        std::unique_ptr<DeviceNav> gone(record->Clone());
        gone->SetState(Disconnected);
        manager->onDeviceRemoval(*gone);
        QTRY_VERIFY_WITH_TIMEOUT(!BoxSaying("up to date"), 10000);
        manager->Stop();
        DeviceStatusInlineServer::GetInstance().Clear();
    }
};

QTEST_MAIN(CardEjectOfferTest)
#include "CardEjectOfferTest.moc"
