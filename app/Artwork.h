#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPalette;

// The program's images and accent colours for the palette they are shown on:
// light ink on dark palettes, and each image with its 2x rendering so that it
// stays sharp on dense screens.
namespace Artwork {

// A palette whose window is darker than its text.
bool IsDark(const QPalette& palette);
// ":/images/NAME.png" as an icon with "NAME@2x.png", or on a dark palette
// its light variant "NAME-light.png" where there is one; other files as they are.
QIcon Icon(const QString& path, const QPalette& palette);
// The tray's image ":/images/icons/NAME.png" as the icon theme's
// "kestrova-desk-NAME" ("kestrova-desk" for the default one), which the
// package installs under hicolor, with the built-in image where the theme
// lacks it: desktops that show StatusNotifierItems take the icon by that name.
QIcon TrayIcon(const QString& image);
// The theme name TrayIcon looks for; empty for other images.
QString TrayIconName(const QString& image);
// The red of warnings in the messages, readable on the palette's window.
QColor WarningColour(const QPalette& palette);
// The WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b);

} // namespace Artwork
