#include "AppFixture.h"
#include "DeviceIconWidget.h"
#include "MainDialog.h"
#include "PreferencesDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

namespace {

// The share of a picture's pixels that a grab shows unchanged (within a small
// tolerance), the picture laid over the background it is shown on: near 1
// when the grab shows the picture at its own resolution, less when it shows a
// smaller one scaled up (its edges blur).
double Match(const QImage& grabbed, const QString& path)
{
    const QImage picture = QImage(path).convertToFormat(QImage::Format_ARGB32);
    const QImage shown = grabbed.convertToFormat(QImage::Format_ARGB32);
    const int width = std::min(picture.width(), shown.width());
    const int height = std::min(picture.height(), shown.height());
    QColor background;
    for (int y = 0; y < height && !background.isValid(); ++y) {
        for (int x = 0; x < width && !background.isValid(); ++x) {
            if (qAlpha(picture.pixel(x, y)) == 0)
                background = QColor::fromRgb(shown.pixel(x, y));
        }
    }
    if (!background.isValid())
        background = Qt::white;
    int same = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb want = picture.pixel(x, y);
            const QRgb got = shown.pixel(x, y);
            const double a = qAlpha(want) / 255.0;
            const auto near = [a](int source, int under, int seen) {
                return std::abs(source * a + under * (1 - a) - seen) <= 6;
            };
            if (near(qRed(want), background.red(), qRed(got)) &&
                near(qGreen(want), background.green(), qGreen(got)) &&
                near(qBlue(want), background.blue(), qBlue(got)))
                ++same;
        }
    }
    return width > 0 && height > 0 ? double(same) / (width * height) : 0.0;
}

} // namespace

// On a screen of device pixel ratio 2 (QT_SCALE_FACTOR=2) the device
// pictures, the busy animation and the icons are drawn from their 2x
// renderings, not scaled up from 1x.
class HiDpiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }
    void devicePicturesAndTheSpinnerAreSharp();
    void iconsAndMarkersAreSharp();
};

void HiDpiTest::devicePicturesAndTheSpinnerAreSharp()
{
    DeviceIconWidget icon;
    icon.setFixedSize(96, 96);
    icon.show();
    QVERIFY(QTest::qWaitForWindowExposed(&icon));
    auto* inner = icon.findChild<QFrame*>("frameDeviceIconInner");
    for (const char* name : {"DeviceUpToDate", "DeviceBroken", "NoDeviceConnected", "lightning"}) {
        icon.SetImage(QStringLiteral(":/images/%1.png").arg(name));
        const QPixmap grabbed = inner->grab();
        QCOMPARE(grabbed.devicePixelRatio(), 2.0);
        const double sharp = Match(grabbed.toImage(), QStringLiteral(":/images/%1@2x.png").arg(name));
        QVERIFY2(sharp > 0.97, qPrintable(QStringLiteral("%1: %2").arg(name).arg(sharp)));
    }
    icon.StartAnimation();
    const double sharp = Match(inner->grab().toImage(), QStringLiteral(":/images/busy/Busy_01@2x.png"));
    QVERIFY2(sharp > 0.97, qPrintable(QString::number(sharp)));
}

void HiDpiTest::iconsAndMarkersAreSharp()
{
    AppFixture fixture;
    MainDialog dialog(DeviceNav::NoDevice(), {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"pushButtonPreferences", "pushButtonExit"}) {
        auto* button = dialog.findChild<QPushButton*>(name);
        const QPixmap pixmap = button->icon().pixmap(button->iconSize(), button->devicePixelRatioF());
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QString picture = button->property("image").toString().replace(".png", "@2x.png");
        QCOMPARE(pixmap.size(), QSize(48, 48));
        QImage shown(pixmap.size(), QImage::Format_ARGB32);
        shown.fill(Qt::white);
        QImage pixels = pixmap.toImage();
        pixels.setDevicePixelRatio(1.0);
        QPainter(&shown).drawImage(0, 0, pixels);
        const double sharp = Match(shown, picture);
        QVERIFY2(sharp > 0.97, qPrintable(QStringLiteral("%1: %2").arg(name).arg(sharp)));
    }

    PreferencesDialog::UpdateInformation update;
    PreferencesDialog preferences(IniFile(), {}, update, 4000, true, true);
    preferences.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preferences));
    preferences.findChild<QLineEdit*>("lineEditFlashPort")->setText("0");
    preferences.findChild<QPushButton*>("pushButtonTestPort")->click();
    auto* marker = preferences.findChild<QLabel*>("labelPortMarker");
    QCOMPARE(marker->pixmap().devicePixelRatio(), 2.0);
    QCOMPARE(marker->pixmap().toImage().convertToFormat(QImage::Format_ARGB32).size(), QSize(40, 40));
}

QTEST_MAIN(HiDpiTest)
#include "HiDpiTest.moc"
