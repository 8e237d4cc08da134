#include "AppFixture.h"
#include "Autostart.h"
#include "ExitMessageDialog.h"
#include "HotfixDialog.h"
#include "PreferencesDialog.h"
#include "UrlOpener.h"

#include <QCheckBox>
#include <QComboBox>
#include "NetworkAccessManager.h"
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The settings panel, the exit question and the hotfix offer.
class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { iFixture = std::make_unique<AppFixture>(); }
    void cleanup() { iFixture.reset(); }

    void preferencesShowTheStoredValues();
    void savingWritesEveryKey();
    void cancelWritesNothing();
    void languageFollowsTheDesktopUnlessChosen();
    void startWithTheComputerWritesTheAutostartEntry();
    void connectionsTabFirstWhenThePortFails();
    void cacheIsCompulsoryWithoutAKnownDeviceOrInDash();
    void emptyingTheCacheAsksWithItsSizeFirst();
    void manualProxyWithoutHostFailsAtOnce();
    void waitCursorEndsOnEveryWayOutOfACheck_data();
    void waitCursorEndsOnEveryWayOutOfACheck();
    void aboutLinksTheInstalledNoticesUnlessPagesAreNamed();
    void systemSettingsCheckLeavesNothingSwitchedOn();
    void systemSettingsCheckCancelledLeavesNothingSwitchedOn();
    void portCheckCountsTheLinkInUseAsFree();
    void exitQuestionByStateAndKey_data();
    void exitQuestionByStateAndKey();
    void exitQuestionCanBeSwitchedOff();
    void hotfixIsNeverOffered();

private:
    std::unique_ptr<PreferencesDialog> Preferences(const IniFile& ini, bool connections = false)
    {
        QVector<LocalePair> locales;
        locales << LocalePair{"de_DE", QString(), "1.0", "Deutschland", "Deutsch"};
        PreferencesDialog::UpdateInformation update{"3.0.0", "3.1.0", true, false};
        return std::make_unique<PreferencesDialog>(ini, locales, update, 4123, true, connections);
    }
    template <typename T>
    static T* Child(QWidget& widget, const char* name)
    {
        T* child = widget.findChild<T*>(QLatin1String(name));
        if (!child)
            qFatal("no child %s", name);
        return child;
    }

    std::unique_ptr<AppFixture> iFixture;
};

void DialogsTest::preferencesShowTheStoredValues()
{
    IniFile ini;
    ini.SetKeyValue("Notifications", "EnableAlerts", "true");
    ini.SetKeyValue("Environment", "UpdateDeviceOption", "2");
    ini.SetKeyValue("Environment", "Locale", "de_DE");
    ini.SetKeyValue("Environment", "Beta", "true");
    ini.SetKeyValue("App", "CacheEnabled", "false");
    ini.SetKeyValue("App", "CacheFolder", iFixture->Path("cache"));
    ini.SetKeyValue("LastConnectedDevice", "MUID", "AB12");
    ini.SetKeyValue("LastConnectedDevice", "ProductId", "0x5A56");
    ini.SetKeyValue("Proxy", "Method", "Manual");
    ini.SetKeyValue("Proxy", "Hostname", "proxy.invalid");
    ini.SetKeyValue("Proxy", "Port", "3128");
    auto dialog = Preferences(ini);

    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dialog->Tabs()->count(), 5);
    QCOMPARE(dialog->Tabs()->currentIndex(), int(PreferencesDialog::GeneralTab));
    QVERIFY(Child<QCheckBox>(*dialog, "checkBoxAlerts")->isChecked());
    QCOMPARE(Child<QComboBox>(*dialog, "comboBoxCheck")->currentIndex(), 2);
    QCOMPARE(Child<QComboBox>(*dialog, "comboBoxCountry")->currentText(),
             QStringLiteral("Deutsch (Deutschland)"));
    // First the desktop's language, then the built-in one.
    QCOMPARE(Child<QComboBox>(*dialog, "comboBoxCountry")->itemData(0).toString(), QString());
    QCOMPARE(Child<QComboBox>(*dialog, "comboBoxCountry")->itemData(1).toString(), QStringLiteral("en_GB"));
    QVERIFY(Child<QRadioButton>(*dialog, "radioButtonManual")->isChecked());
    QCOMPARE(Child<QLineEdit>(*dialog, "lineEditProxy")->text(), QStringLiteral("proxy.invalid"));
    QCOMPARE(Child<QLineEdit>(*dialog, "lineEditFlashPort")->text(), QStringLiteral("4123"));
    QVERIFY(!Child<QCheckBox>(*dialog, "checkBoxCache")->isChecked());
    QVERIFY(!Child<QLineEdit>(*dialog, "lineEditCacheFolder")->isEnabled());
    QVERIFY(!Child<QPushButton>(*dialog, "pushButtonEmptyCache")->isEnabled());
    QVERIFY(Child<QCheckBox>(*dialog, "checkBoxBeta")->isChecked());
    QVERIFY(Child<QLabel>(*dialog, "labelVersion")->text().contains("A newer version is available."));
    QVERIFY(Child<QLabel>(*dialog, "labelVersion")
                ->text()
                .contains("Click here to install the latest version (3.1.0)."));

    Child<QCheckBox>(*dialog, "checkBoxCache")->setChecked(true);
    QVERIFY(Child<QLineEdit>(*dialog, "lineEditCacheFolder")->isEnabled());
    QVERIFY2(!Child<QPushButton>(*dialog, "pushButtonEmptyCache")->isEnabled(),
             "nothing in the cache folder");
}

void DialogsTest::emptyingTheCacheAsksWithItsSizeFirst()
{
    const QString folder = iFixture->Path("cache");
    QVERIFY(QDir().mkpath(folder + "/maps"));
    QFile file(folder + "/content1");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(3 * 1024 * 1024));
    file.close();
    // The user's own files in the folder are not the cache's: not counted.
    QFile own(folder + "/maps/europe.pkg");
    QVERIFY(own.open(QIODevice::WriteOnly));
    QVERIFY(own.resize(5 * 1024 * 1024));
    own.close();
    IniFile ini;
    ini.SetKeyValue("App", "CacheFolder", folder);
    ini.SetKeyValue("LastConnectedDevice", "MUID", "AB12");
    auto dialog = Preferences(ini);
    dialog->show();
    QSignalSpy emptied(dialog.get(), &PreferencesDialog::emptyCache);
    auto* button = Child<QPushButton>(*dialog, "pushButtonEmptyCache");
    QVERIFY(button->isEnabled());

    const auto ask = [&]() -> QMessageBox* {
        button->click();
        QMessageBox* box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = dialog->findChild<QMessageBox*>("messageBoxEmptyCache")); }))
            return nullptr;
        return box;
    };
    QMessageBox* box = ask();
    QVERIFY(box);
    const QString size = QLocale().formattedDataSize(3 * 1024 * 1024, 1, QLocale::DataSizeTraditionalFormat);
    QVERIFY2(box->text().contains(size), qPrintable(box->text()));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    QCOMPARE(emptied.count(), 0);
    box->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(!dialog->findChild<QMessageBox*>("messageBoxEmptyCache"));
    QCOMPARE(emptied.count(), 0);
    QVERIFY(button->isEnabled());

    box = ask();
    QVERIFY(box);
    for (QAbstractButton* choice : box->buttons()) {
        if (box->buttonRole(choice) == QMessageBox::DestructiveRole)
            choice->click();
    }
    QCOMPARE(emptied.count(), 1);
    QVERIFY(!button->isEnabled());
}

void DialogsTest::savingWritesEveryKey()
{
    IniFile ini;
    ini.SetKeyValue("Environment", "UpdateDeviceOption", "not a number");
    ini.SetKeyValue("LastConnectedDevice", "MUID", "AB12");
    auto dialog = Preferences(ini);
    QSignalSpy stored(dialog.get(), &PreferencesDialog::store);
    QCOMPARE(Child<QComboBox>(*dialog, "comboBoxCheck")->currentIndex(), 0);

    Child<QComboBox>(*dialog, "comboBoxCheck")->setCurrentIndex(3);
    Child<QComboBox>(*dialog, "comboBoxCountry")->setCurrentIndex(2);
    Child<QCheckBox>(*dialog, "checkBoxCache")->setChecked(false);
    Child<QLineEdit>(*dialog, "lineEditCacheFolder")->setText("/srv/cache");
    Child<QLineEdit>(*dialog, "lineEditFlashPort")->setText("4555");
    Child<QCheckBox>(*dialog, "checkBoxBeta")->setChecked(true);
    Child<QRadioButton>(*dialog, "radioButtonManual")->setChecked(true);
    Child<QLineEdit>(*dialog, "lineEditProxy")->setText("proxy.invalid");
    Child<QLineEdit>(*dialog, "lineEditPort")->setText("8080");
    Child<QPushButton>(*dialog, "pushButtonSave")->click();

    QCOMPARE(stored.count(), 1);
    const IniFile& saved = dialog->Preferences();
    QCOMPARE(AppFixture::Value(saved, "Notifications", "EnableAlerts"), QStringLiteral("false"));
    QCOMPARE(AppFixture::Value(saved, "Environment", "UpdateDeviceOption"), QStringLiteral("3"));
    QCOMPARE(AppFixture::Value(saved, "Environment", "Locale"), QStringLiteral("de_DE"));
    QCOMPARE(AppFixture::Value(saved, "App", "CacheFolder"), QStringLiteral("/srv/cache"));
    QCOMPARE(AppFixture::Value(saved, "Environment", "Beta"), QStringLiteral("true"));
    QCOMPARE(AppFixture::Value(saved, "Ports", "FlashConnection"), QStringLiteral("4555"));
    QCOMPARE(AppFixture::Value(saved, "App", "CacheEnabled"), QStringLiteral("false"));
    QCOMPARE(AppFixture::Value(saved, "Proxy", "Hostname"), QStringLiteral("proxy.invalid"));
    QCOMPARE(AppFixture::Value(saved, "Proxy", "Port"), QStringLiteral("8080"));
    QCOMPARE(AppFixture::Value(saved, "Proxy", "Method").toLower(), QStringLiteral("manual"));
}

void DialogsTest::languageFollowsTheDesktopUnlessChosen()
{
    IniFile ini;
    ini.SetKeyValue("Environment", "Locale", "de_DE");
    auto dialog = Preferences(ini);
    auto* language = Child<QComboBox>(*dialog, "comboBoxCountry");
    QVERIFY(language);
    bool labelled = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        labelled = labelled || (label->buddy() == language && label->text() == QStringLiteral("&Language:"));
    QVERIFY2(labelled, "the list is labelled Language");
    QCOMPARE(language->itemText(0), QStringLiteral("The desktop's language"));
    language->setCurrentIndex(0);
    Child<QPushButton>(*dialog, "pushButtonSave")->click();
    QString value;
    QVERIFY(!dialog->Preferences().GetKeyValue("Environment", "Locale", value));
}

void DialogsTest::cancelWritesNothing()
{
    IniFile ini;
    ini.SetKeyValue("Notifications", "EnableAlerts", "true");
    auto dialog = Preferences(ini);
    QSignalSpy stored(dialog.get(), &PreferencesDialog::store);
    QSignalSpy closed(dialog.get(), &RoundDialog::closeDialog);
    Child<QCheckBox>(*dialog, "checkBoxAlerts")->setChecked(false);
    Child<QPushButton>(*dialog, "pushButtonCancel")->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(stored.count(), 0);
    QCOMPARE(AppFixture::Value(dialog->Preferences(), "Notifications", "EnableAlerts"),
             QStringLiteral("true"));
    QVERIFY(!QFile::exists(Platform::Autostart::EntryLocation()));
}

void DialogsTest::startWithTheComputerWritesTheAutostartEntry()
{
    auto dialog = Preferences(IniFile());
    QVERIFY(!Child<QCheckBox>(*dialog, "checkBoxStartWithComputer")->isChecked());
    Child<QCheckBox>(*dialog, "checkBoxStartWithComputer")->setChecked(true);
    Child<QPushButton>(*dialog, "pushButtonSave")->click();
    QVERIFY(Platform::Autostart::IsEnabled());
    QFile entry(Platform::Autostart::EntryLocation());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(entry.readAll().contains(QCoreApplication::applicationFilePath().toUtf8()));
    entry.close();

    auto again = Preferences(IniFile());
    QVERIFY(Child<QCheckBox>(*again, "checkBoxStartWithComputer")->isChecked());
    Child<QCheckBox>(*again, "checkBoxStartWithComputer")->setChecked(false);
    Child<QPushButton>(*again, "pushButtonSave")->click();
    QVERIFY(!Platform::Autostart::IsEnabled());
    // Saving once more without it changes nothing.
    auto third = Preferences(IniFile());
    Child<QPushButton>(*third, "pushButtonSave")->click();
    QVERIFY(!Platform::Autostart::IsEnabled());
}

void DialogsTest::connectionsTabFirstWhenThePortFails()
{
    auto dialog = Preferences(IniFile(), true);
    QCOMPARE(dialog->Tabs()->currentIndex(), int(PreferencesDialog::ConnectionsTab));
    QVERIFY(!Child<QLineEdit>(*dialog, "lineEditProxy")->isEnabled());
    Child<QRadioButton>(*dialog, "radioButtonManual")->setChecked(true);
    QVERIFY(Child<QLineEdit>(*dialog, "lineEditProxy")->isEnabled());
}

// The box used to be held checked (and greyed) with no device known and for an
// in-dash one, while the stored choice was false: it lied, and a new owner
// could not turn caching off.
void DialogsTest::cacheIsCompulsoryWithoutAKnownDeviceOrInDash()
{
    IniFile ini;
    ini.SetKeyValue("App", "CacheEnabled", "false");
    auto unknown = Preferences(ini);
    auto* box = Child<QCheckBox>(*unknown, "checkBoxCache");
    QVERIFY(!box->isChecked());
    QVERIFY(box->isEnabled());
    QVERIFY(!unknown->findChild<QLabel*>("labelCacheCompulsory"));
    box->setChecked(true);
    box->setChecked(false);
    Child<QPushButton>(*unknown, "pushButtonSave")->click();
    QCOMPARE(AppFixture::Value(unknown->Preferences(), "App", "CacheEnabled"), QStringLiteral("false"));

    // A kind that needs the cache: the stored choice is shown, with a note.
    ini.SetKeyValue("LastConnectedDevice", "MUID", "AB12");
    ini.SetKeyValue("LastConnectedDevice", "ProductId", "4096");
    auto inDash = Preferences(ini);
    box = Child<QCheckBox>(*inDash, "checkBoxCache");
    QVERIFY(!box->isChecked());
    QVERIFY(box->isEnabled());
    QVERIFY(!inDash->findChild<QLabel*>("labelCacheCompulsory")->isHidden());
    QVERIFY(Child<QLineEdit>(*inDash, "lineEditCacheFolder")->isEnabled());
    box->setChecked(true);
    Child<QPushButton>(*inDash, "pushButtonSave")->click();
    QCOMPARE(AppFixture::Value(inDash->Preferences(), "App", "CacheEnabled"), QStringLiteral("true"));
}

void DialogsTest::waitCursorEndsOnEveryWayOutOfACheck_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("wayOut"); // 0: the check ends, 1: Cancel, 2: the dialog goes
    for (const char* button : {"pushButtonVerify", "pushButtonTestPort"}) {
        QTest::addRow("%s, answered", button) << button << 0;
        QTest::addRow("%s, cancelled", button) << button << 1;
        QTest::addRow("%s, dialog closed", button) << button << 2;
    }
}

void DialogsTest::waitCursorEndsOnEveryWayOutOfACheck()
{
    QFETCH(QString, button);
    QFETCH(int, wayOut);
    // A server that takes the check's request and answers only when told.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> clients;
    connect(&silent, &QTcpServer::newConnection, this, [&] { clients << silent.nextPendingConnection(); });
    IniFile ini;
    ini.SetKeyValue("Config", "HomePageURL", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    auto dialog = Preferences(ini, true);
    dialog->show();
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    Child<QLineEdit>(*dialog, "lineEditFlashPort")->setText(QString::number(taken.serverPort()));
    Child<QPushButton>(*dialog, button.toLatin1().constData())->click();
    const bool proxyCheck = button == QLatin1String("pushButtonVerify");
    if (proxyCheck)
        QVERIFY(QApplication::overrideCursor());
    switch (wayOut) {
    case 0:
        if (proxyCheck) {
            QTRY_VERIFY_WITH_TIMEOUT(!clients.isEmpty(), 10000);
            clients.first()->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !Child<QLabel>(*dialog, proxyCheck ? "labelVerifyMarker" : "labelPortMarker")->isHidden(), 10000);
        break;
    case 1:
        Child<QPushButton>(*dialog, "pushButtonCancel")->click();
        dialog->hide(); // as the tray window does on closeDialog()
        break;
    default:
        dialog.reset();
        break;
    }
    QVERIFY(!QApplication::overrideCursor());
    // A check that ends after the dialog went takes back nothing more.
    QTest::qWait(50);
    QVERIFY(!QApplication::overrideCursor());
}

void DialogsTest::systemSettingsCheckLeavesNothingSwitchedOn()
{
    QTcpServer site;
    QVERIFY(site.listen(QHostAddress::LocalHost));
    connect(&site, &QTcpServer::newConnection, this, [&site] {
        QTcpSocket* socket = site.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket,
                [socket] { socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    });
    IniFile ini;
    ini.SetKeyValue("Config", "HomePageURL", QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort()));
    auto dialog = Preferences(ini, true);
    Child<QRadioButton>(*dialog, "radioButtonSystem")->setChecked(true);
    Child<QPushButton>(*dialog, "pushButtonVerify")->click();
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    auto* marker = Child<QLabel>(*dialog, "labelVerifyMarker");
    QTRY_VERIFY_WITH_TIMEOUT(!marker->isHidden(), 10000);
    QVERIFY(marker->property("good").toBool());
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
}

// Cancelled while its request waits: the check's end never comes, and the
// desktop's proxy configuration must not stay switched on behind it.
void DialogsTest::systemSettingsCheckCancelledLeavesNothingSwitchedOn()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    IniFile ini;
    ini.SetKeyValue("Config", "HomePageURL", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    auto dialog = Preferences(ini, true);
    dialog->show();
    Child<QRadioButton>(*dialog, "radioButtonSystem")->setChecked(true);
    Child<QPushButton>(*dialog, "pushButtonVerify")->click();
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    Child<QPushButton>(*dialog, "pushButtonCancel")->click();
    dialog.reset();
    QTest::qWait(100);
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
}

void DialogsTest::aboutLinksTheInstalledNoticesUnlessPagesAreNamed()
{
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    {
        QFile copyright(docs.filePath("copyright"));
        QVERIFY(copyright.open(QIODevice::WriteOnly));
        copyright.write("Format: test\n");
    }
    PreferencesDialog::SetDocumentationFolderForTesting(docs.path());
    const auto reset = qScopeGuard([] { PreferencesDialog::SetDocumentationFolderForTesting(QString()); });
    const QString file = QUrl::fromLocalFile(docs.filePath("copyright")).toString(QUrl::FullyEncoded);

    auto installed = Preferences(IniFile());
    const QString links = Child<QLabel>(*installed, "labelLinks")->text();
    QCOMPARE(links.count(file), 2);

    IniFile pages;
    pages.SetKeyValue("App", "OpenSourceNoticesPage", "https://notices.test/");
    auto named = Preferences(pages);
    const QString mixed = Child<QLabel>(*named, "labelLinks")->text();
    QVERIFY(mixed.contains("https://notices.test/"));
    QCOMPARE(mixed.count(file), 1); // the licence is still the installed file

    // A desktop without a program for text files: a click used to do nothing
    // visible. The tab says so, and where the file is.
    struct Refusing : Platform::IUrlOpener
    {
        bool OpenUrl(const QUrl&) override { return false; }
    } refusing;
    Platform::IUrlOpener* previous = Platform::InstallUrlOpener(&refusing);
    const auto back = qScopeGuard([previous] { Platform::InstallUrlOpener(previous); });
    emit Child<QLabel>(*installed, "labelLinks")->linkActivated(file);
    auto* note = Child<QLabel>(*installed, "labelOpenNote");
    QVERIFY(!note->isHidden());
    QVERIFY2(note->text().contains(QLatin1String("no program set to show text files")),
             qPrintable(note->text()));
    QVERIFY2(note->text().contains(QDir::toNativeSeparators(docs.filePath("copyright"))),
             qPrintable(note->text()));
}

void DialogsTest::manualProxyWithoutHostFailsAtOnce()
{
    auto dialog = Preferences(IniFile(), true);
    Child<QRadioButton>(*dialog, "radioButtonManual")->setChecked(true);
    Child<QLineEdit>(*dialog, "lineEditPort")->setText("3128");
    Child<QPushButton>(*dialog, "pushButtonVerify")->click();
    auto* marker = Child<QLabel>(*dialog, "labelVerifyMarker");
    QVERIFY2(!marker->isHidden(), "answered without a request");
    QCOMPARE(marker->property("good").toBool(), false);
    QVERIFY(Child<QPushButton>(*dialog, "pushButtonVerify")->isEnabled());
    Child<QLineEdit>(*dialog, "lineEditProxy")->setText("x");
    QTest::keyClick(Child<QLineEdit>(*dialog, "lineEditProxy"), Qt::Key_A);
    QVERIFY2(marker->isHidden(), "editing hides the marker");
}

void DialogsTest::portCheckCountsTheLinkInUseAsFree()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    auto dialog = Preferences(IniFile(), true);
    auto* marker = Child<QLabel>(*dialog, "labelPortMarker");
    Child<QLineEdit>(*dialog, "lineEditFlashPort")->setText(QString::number(taken.serverPort()));
    Child<QPushButton>(*dialog, "pushButtonTestPort")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!marker->isHidden(), 10000);
    QCOMPARE(marker->property("good").toBool(), false);

    dialog->SetActiveFlashPort(taken.serverPort());
    Child<QPushButton>(*dialog, "pushButtonTestPort")->click();
    QCOMPARE(marker->property("good").toBool(), true);
}

void DialogsTest::exitQuestionByStateAndKey_data()
{
    QTest::addColumn<bool>("installing");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("page");
    QTest::newRow("information asked") << false << "ExitMessageInformation"
                                       << "true" << true << "pageInformation";
    QTest::newRow("information off") << false << "ExitMessageInformation"
                                     << "false" << false << "pageInformation";
    QTest::newRow("information missing") << false << ""
                                         << "" << false << "pageInformation";
    QTest::newRow("installing asked") << true << "ExitMessageInstalling"
                                      << "true" << true << "pageInstalling";
    QTest::newRow("installing, only information set") << true << "ExitMessageInformation"
                                                      << "true" << false << "pageInstalling";
}

void DialogsTest::exitQuestionByStateAndKey()
{
    QFETCH(bool, installing);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QMap<QString, QString> preferences;
    if (!key.isEmpty())
        preferences.insert("Notifications/" + key, value);
    auto manager = iFixture->Manager(preferences);
    if (installing)
        manager->SetState(BusyInstalling);
    QCOMPARE(manager->State() == BusyInstalling, installing);

    ExitMessageDialog dialog(manager.get());
    QTEST(dialog.IsToBeShown(), "shown");
    QTEST(dialog.Pages()->currentWidget()->objectName(), "page");
    const QString text = dialog.Pages()->currentWidget()->findChild<QLabel*>()->text();
    QVERIFY2(text.contains("your device") && text.contains("Kestrova"), qPrintable(text));
}

void DialogsTest::exitQuestionCanBeSwitchedOff()
{
    auto manager = iFixture->Manager({{"Notifications/ExitMessageInformation", "true"}});
    ExitMessageDialog dialog(manager.get());
    QSignalSpy exit(&dialog, &ExitMessageDialog::exitApp);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    Child<QPushButton>(dialog, "pushButtonCancel")->click();
    QCOMPARE(closed.count(), 1);
    Child<QCheckBox>(dialog, "checkBoxNoWarning")->setChecked(true);
    Child<QPushButton>(dialog, "pushButtonExit")->click();
    QCOMPARE(exit.count(), 1);
    QVERIFY(!dialog.IsToBeShown());
    IniFile written;
    QVERIFY(written.ReadFile(SystemConfig::GetPrefsIniPath()));
    QCOMPARE(AppFixture::Value(written, "Notifications", "ExitMessageInformation"), QStringLiteral("false"));
}

void DialogsTest::hotfixIsNeverOffered()
{
    auto manager = iFixture->Manager({{"Notifications/HideHotfixMessage", "false"}});
    HotfixDialog dialog(manager.get());
    QVERIFY(!dialog.IsToBeShown());
    QVERIFY(!HotfixDialog::IsOfferedOnThisSystem());
    dialog.ParseConfigurationFeed("<hotfixes><hotfix url='http://x.invalid/%1.exe'/><group><installer "
                                  "language='English' key='ENU' langid='1033'/></group></hotfixes>");
    QCOMPARE(dialog.AddressPattern(), QStringLiteral("http://x.invalid/%1.exe"));
    QCOMPARE(dialog.Installers().size(), 1);
    QCOMPARE(dialog.Installers().at(0).languageId, 1033u);
}

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
