#include "AppFixture.h"
#include "Artwork.h"
#include "ExitMessageDialog.h"
#include "MainDialog.h"
#include "PreferencesDialog.h"
#include "StatusDisplay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>
#include <QtTest>

namespace {

// qt6ct's "darker" colour scheme, as a user of a dark desktop has it.
QPalette DarkPalette()
{
    const char* const colours[] = {"#ffffff", "#424245", "#979797", "#5e5c5b", "#302f2e",
                                   "#4a4947", "#ffffff", "#ffffff", "#ffffff", "#3d3d3d",
                                   "#222020", "#e7e4e0", "#12608a", "#f9f9f9", "#0986d3",
                                   "#a70b06", "#5c5b5a", "#ffffff", "#3f3f36", "#ffffff"};
    QPalette palette;
    for (int role = 0; role < int(std::size(colours)); ++role)
        palette.setColor(QPalette::ColorRole(role), QColor(colours[role]));
    return palette;
}

// The colour most unlike the background among a picture's (nearly) opaque pixels.
double BestContrast(const QImage& image, const QColor& background)
{
    double best = 1.0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = QColor::fromRgba(argb.pixel(x, y));
            if (pixel.alpha() > 200)
                best = std::max(best, Artwork::Contrast(pixel, background));
        }
    }
    return best;
}

DeviceNav Device(const QString& name = QStringLiteral("Go 500"))
{
    DeviceNav device(L"ab12cd", L"usb1", 0x4B44, 0x5A56);
    device.SetName(name.toStdWString());
    device.SetState(Connected);
    return device;
}

ConfigurationItem Item(const QString& id, const QString& title)
{
    ConfigurationItem item;
    item.SetId(id);
    item.SetTitle(title);
    item.SetLink(QStringLiteral("http://example.invalid/") + title);
    return item;
}

} // namespace

// How the dialogs look and read: in light and dark palettes, with the
// application's font, for screen readers and the keyboard, and without words
// left alone on a line.
class DialogLookTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { iFixture = std::make_unique<AppFixture>(); }
    void cleanup()
    {
        QApplication::setPalette(iLight);
        iFixture.reset();
    }
    void messageAreaAndIconsReadOnEitherPalette_data();
    void messageAreaAndIconsReadOnEitherPalette();
    void everyInteractiveWidgetHasAName();
    void labelsNameTheirFieldsAndCommandsHaveMnemonics();
    void enterKeepsAnInstallRunning();
    void preferencesIsANormalWindow();
    void theWidthIsTheSameInEveryState();
    void aLongerMessageKeepsThePanelAtItsEdge();

private:
    std::unique_ptr<PreferencesDialog> Preferences()
    {
        PreferencesDialog::UpdateInformation update{"3.0.0", "3.1.0", true, false};
        return std::make_unique<PreferencesDialog>(IniFile(), QVector<LocalePair>(), update, 4000, true,
                                                   false);
    }

    std::unique_ptr<AppFixture> iFixture;
    QPalette iLight;
};

void DialogLookTest::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    iLight = QApplication::style()->standardPalette();
    QApplication::setPalette(iLight);
}

void DialogLookTest::messageAreaAndIconsReadOnEitherPalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void DialogLookTest::messageAreaAndIconsReadOnEitherPalette()
{
    QFETCH(bool, dark);
    const QPalette palette = dark ? DarkPalette() : iLight;
    QApplication::setPalette(palette);
    QCOMPARE(Artwork::IsDark(QApplication::palette()), dark);

    MainDialog dialog(Device(), {Item("menuitem:1:home", "Home")});
    dialog.Update(Device(), BusyInstalling);
    StatusDisplay::Input input;
    input.state = BusyInstalling;
    input.deviceState = Connected;
    dialog.onMessageAreaTextChanged(StatusDisplay::ToHtml(StatusDisplay::For(input).message, "en_GB"));
    dialog.onProgressTextChanged(StatusDisplay::ToHtml("63% done, 76.9 of 121.6 MB", "en_GB"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The box behind the message is the palette's, and so is the text on it.
    auto* area = dialog.findChild<QFrame*>("frameMessageArea");
    auto* progress = dialog.findChild<QLabel*>("labelProgress");
    const QImage box = area->grab().toImage();
    const QColor background = box.pixelColor(box.width() / 2, 3);
    QVERIFY2(Artwork::Contrast(background, palette.color(QPalette::Base)) < 1.1,
             qPrintable(background.name()));
    const QImage text = progress->grab().toImage();
    QVERIFY2(BestContrast(text, background) >= 7.0, "the progress line reads on its box");
    const QImage message = dialog.findChild<QLabel*>("labelMessageArea")->grab().toImage();
    QVERIFY2(BestContrast(message, background) >= 7.0, "the message reads on its box");
    // The message has the application's font, as everything around it.
    QCOMPARE(dialog.findChild<QLabel*>("labelMessageArea")->font().pointSizeF(),
             QApplication::font().pointSizeF());
    QVERIFY(!dialog.findChild<QLabel*>("labelMessageArea")->text().contains("font-size"));
    // The warning's red stands out from the window too.
    QVERIFY(Artwork::Contrast(Artwork::WarningColour(palette), palette.color(QPalette::Base)) >= 3.0);

    // The icons' ink stands out from the window.
    for (const char* name :
         {"pushButtonPreferences", "pushButtonExit", "pushButtonMenuItem1", "pushButtonSafelyRemove"}) {
        auto* button = dialog.findChild<QPushButton*>(name);
        const QImage icon = button->icon().pixmap(button->iconSize()).toImage();
        const double contrast = BestContrast(icon, palette.color(QPalette::Window));
        QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1: %2").arg(name).arg(contrast)));
    }
}

void DialogLookTest::everyInteractiveWidgetHasAName()
{
    auto manager = iFixture->Manager({{"Notifications/ExitMessageInformation", "true"}});
    auto main = std::make_unique<MainDialog>(
        Device(),
        QList<ConfigurationItem>{Item("menuitem:1:home", ""), Item("menuitem:2:account", "My account")});
    main->Update(Device(), DeviceIsUpToDate);
    auto preferences = Preferences();
    auto exit = std::make_unique<ExitMessageDialog>(manager.get());
    for (QWidget* dialog : {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(preferences.get()),
                            static_cast<QWidget*>(exit.get())}) {
        dialog->show();
        int checked = 0;
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            // What the user can reach: not put out of sight on purpose.
            if (widget->isHidden() || widget->focusPolicy() == Qt::NoFocus)
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            if (qobject_cast<QTabBar*>(widget)) {
                for (int n = 0; n < accessible->childCount(); ++n)
                    QVERIFY2(!accessible->child(n)->text(QAccessible::Name).isEmpty(), "a tab has a name");
                ++checked;
                continue;
            }
            if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
                !qobject_cast<QComboBox*>(widget))
                continue;
            const QString name = accessible->text(QAccessible::Name);
            QVERIFY2(!name.trimmed().isEmpty(),
                     qPrintable(dialog->objectName() + ": " + widget->objectName()));
            QVERIFY2(!name.contains('&'), qPrintable(name));
            ++checked;
        }
        QVERIFY2(checked >= 3, qPrintable(dialog->objectName()));
        dialog->hide();
    }
    // The buttons with icons tell what they do when the pointer rests on them.
    for (const char* name : {"pushButtonPreferences", "pushButtonExit", "pushButtonMenuItem2"})
        QVERIFY2(!main->findChild<QPushButton*>(name)->toolTip().isEmpty(), name);
    QVERIFY(main->findChild<QPushButton*>("pushButtonExit")->toolTip().contains("Shift+Close"));
    QCOMPARE(QAccessible::queryAccessibleInterface(main->MenuButton(0))->text(QAccessible::Name),
             QStringLiteral("Home"));
}

void DialogLookTest::labelsNameTheirFieldsAndCommandsHaveMnemonics()
{
    auto preferences = Preferences();
    const QList<QPair<const char*, QString>> fields = {{"lineEditProxy", "Proxy:"},
                                                       {"lineEditPort", "Port:"},
                                                       {"lineEditCacheFolder", "Cache folder:"},
                                                       {"lineEditFlashPort", "Web Connector port:"}};
    for (const auto& field : fields) {
        QWidget* widget = preferences->findChild<QWidget*>(field.first);
        QCOMPARE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), field.second);
    }
    // Alt and a letter reach every command; no two share a letter where they
    // are seen together (a tab's page, the tabs and the buttons below).
    QStringList shared;
    for (int n = 0; n < preferences->Tabs()->count(); ++n)
        shared << preferences->Tabs()->tabText(n);
    shared << preferences->findChild<QPushButton*>("pushButtonCancel")->text()
           << preferences->findChild<QPushButton*>("pushButtonSave")->text();
    const auto letter = [](const QString& text) {
        const int at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    for (int n = 0; n < preferences->Tabs()->count(); ++n) {
        QStringList seen = shared;
        for (QAbstractButton* button : preferences->Tabs()->widget(n)->findChildren<QAbstractButton*>())
            seen << button->text();
        for (QLabel* label : preferences->Tabs()->widget(n)->findChildren<QLabel*>()) {
            if (label->buddy())
                seen << label->text();
        }
        QSet<QChar> letters;
        for (const QString& text : seen) {
            QVERIFY2(!letter(text).isNull(), qPrintable(text));
            QVERIFY2(!letters.contains(letter(text)), qPrintable(text));
            letters << letter(text);
        }
    }
    MainDialog main(Device(), {});
    QVERIFY(!letter(main.findChild<QPushButton*>("pushButtonPreferences")->text()).isNull());
    QVERIFY(!letter(main.findChild<QPushButton*>("pushButtonExit")->text()).isNull());
    // A feed's "&" is a character.
    main.SetMenuItems({Item("menuitem:1:shop", "Maps & more")});
    QCOMPARE(main.MenuButton(0)->text(), QStringLiteral("Maps && more"));
}

void DialogLookTest::enterKeepsAnInstallRunning()
{
    const auto defaultButton = [](ExitMessageDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->isDefault())
                return button->objectName();
        }
        return QString();
    };
    auto manager = iFixture->Manager(
        {{"Notifications/ExitMessageInstalling", "true"}, {"Notifications/ExitMessageInformation", "true"}});
    ExitMessageDialog asking(manager.get());
    QCOMPARE(defaultButton(asking), QStringLiteral("pushButtonExit"));
    // The question speaks of quitting, as the icon's menu does.
    QCOMPARE(asking.findChild<QPushButton*>("pushButtonExit")->text(), QStringLiteral("&Quit"));
    QCOMPARE(asking.windowTitle(), QStringLiteral("Quit Kestrova"));
    QVERIFY(asking.findChild<QLabel*>("labelInformation")->text().contains("quit Kestrova?"));

    manager->SetState(BusyInstalling);
    ExitMessageDialog installing(manager.get());
    QCOMPARE(defaultButton(installing), QStringLiteral("pushButtonCancel"));
    QSignalSpy exit(&installing, &ExitMessageDialog::exitApp);
    QSignalSpy closed(&installing, &RoundDialog::closeDialog);
    installing.show();
    QVERIFY(QTest::qWaitForWindowExposed(&installing));
    QTest::keyClick(&installing, Qt::Key_Return);
    QCOMPARE(exit.count(), 0);
    QCOMPARE(closed.count(), 1);
}

void DialogLookTest::preferencesIsANormalWindow()
{
    auto preferences = Preferences();
    const Qt::WindowFlags flags = preferences->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(!(flags & Qt::FramelessWindowHint));
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!preferences->IsFading());
    QVERIFY(!preferences->testAttribute(Qt::WA_TranslucentBackground));
    // Closed from its title bar, it closes through its owner as Cancel does.
    QSignalSpy closed(preferences.get(), &RoundDialog::closeDialog);
    preferences->show();
    QVERIFY(QTest::qWaitForWindowExposed(preferences.get()));
    preferences->windowHandle()->close();
    QCOMPARE(closed.count(), 1);

    // The pop-ups stay pop-ups.
    MainDialog main(Device(), {});
    QVERIFY(main.windowFlags() & Qt::FramelessWindowHint);
}

void DialogLookTest::theWidthIsTheSameInEveryState()
{
    // Every state's text, short and long (a failure's reason with a long
    // item name, a progress line), in a panel on show: it never changes its
    // width, only its height.
    MainDialog dialog(Device(), {Item("menuitem:1:home", "Home")});
    dialog.Update(Device(), DeviceIsUpToDate);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int width = dialog.width();
    auto* label = dialog.findChild<QLabel*>("labelMessageArea");
    for (int state = UpdateAvailable; state <= DeviceZVFSCorrupted; ++state) {
        for (const bool inDash : {false, true}) {
            StatusDisplay::Input input;
            input.state = ApplicationState(state);
            input.deviceName = QStringLiteral("Go 500 with a rather long name of its own");
            input.inDash = inDash;
            input.deviceState = InstallingPrepareBackup;
            input.statusErrorCode = 20004;
            input.failedItem = QStringLiteral("Western-and-Central-Europe-2027.Q1.complete-map-package.pkg");
            input.roomNeeded = 1780000000;
            input.newItemsCount = 3;
            const StatusDisplay display = StatusDisplay::For(input);
            dialog.Update(Device(), ApplicationState(state));
            dialog.onMessageAreaTextChanged(display.message);
            dialog.onProgressTextChanged(
                state == BusyCaching ? QStringLiteral("45% done, 1.2 GB of 2.7 GB, about 3 minutes left")
                                     : QString());
            QApplication::processEvents();
            QVERIFY2(dialog.width() == width, qPrintable(QStringLiteral("%1 (%2): %3, not %4")
                                                             .arg(ApplicationStateName(state))
                                                             .arg(inDash)
                                                             .arg(dialog.width())
                                                             .arg(width)));
            // Nothing of a long text is cut off: it takes more lines.
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        }
    }
}

void DialogLookTest::aLongerMessageKeepsThePanelAtItsEdge()
{
    MainDialog dialog(Device(), {});
    dialog.onMessageAreaTextChanged(StatusDisplay::ToHtml("Busy...", "en_GB"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    dialog.move(screen.right() - 20 - dialog.width(), screen.top() + 30);
    QTRY_COMPARE(dialog.x(), screen.right() - 20 - dialog.width());
    const QRect before = dialog.geometry();
    auto* label = dialog.findChild<QLabel*>("labelMessageArea");

    // More lines make it taller, so that the last one is not cut off; it
    // keeps its width, its top edge and its side.
    const QString text = QStringList(12, QStringLiteral("a sentence of some words")).join(' ');
    dialog.ShowNotice(StatusDisplay::ToHtml(QStringList(6, text).join("\n"), "en_GB"));
    QVERIFY(dialog.height() > before.height());
    QCOMPARE(dialog.width(), before.width());
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QCOMPARE(dialog.geometry().right(), before.right());
    QCOMPARE(dialog.y(), before.y());
}

QTEST_MAIN(DialogLookTest)
#include "DialogLookTest.moc"
