#include "Artwork.h"

#include <QFile>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace Artwork {

namespace {

QString AtTwice(const QString& path)
{
    QString twice = path;
    return twice.insert(path.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
}

double Luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

} // namespace

bool IsDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QIcon Icon(const QString& path, const QPalette& palette)
{
    if (!path.startsWith(QLatin1String(":/images/")) || !path.endsWith(QLatin1String(".png")))
        return QIcon(path);
    QString file = path;
    if (IsDark(palette)) {
        QString light = path;
        light.insert(path.size() - 4, QLatin1String("-light"));
        if (QFile::exists(light))
            file = light;
    }
    QIcon icon;
    icon.addFile(file);
    if (QFile::exists(AtTwice(file)))
        icon.addFile(AtTwice(file));
    return icon;
}

QString TrayIconName(const QString& image)
{
    static const QString kPrefix = QStringLiteral(":/images/icons/");
    if (!image.startsWith(kPrefix) || !image.endsWith(QLatin1String(".png")))
        return QString();
    const QString name = image.mid(kPrefix.size(), image.size() - kPrefix.size() - 4);
    return name == QLatin1String("default") ? QStringLiteral("kestrova-desk")
                                            : QStringLiteral("kestrova-desk-") + name;
}

QIcon TrayIcon(const QString& image)
{
    const QString name = TrayIconName(image);
    return name.isEmpty() ? QIcon(image) : QIcon::fromTheme(name, QIcon(image));
}

QColor WarningColour(const QPalette& palette)
{
    return IsDark(palette) ? QColor(0xff, 0x7a, 0x70) : QColor(0xcc, 0x00, 0x00);
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace Artwork
