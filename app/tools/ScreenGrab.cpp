// Writes what an X display shows to a PNG file, for the screenshots of the
// program's windows: kestrova-screen-grab FILE [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2 && arguments.size() != 6) {
        std::fprintf(stderr, "usage: kestrova-screen-grab FILE [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "kestrova-screen-grab: no screen\n");
        return 1;
    }
    QPixmap picture = screen->grabWindow(0);
    if (arguments.size() == 6) {
        picture = picture.copy(arguments.at(2).toInt(), arguments.at(3).toInt(), arguments.at(4).toInt(),
                               arguments.at(5).toInt());
    }
    if (!picture.save(arguments.at(1), "PNG")) {
        std::fprintf(stderr, "kestrova-screen-grab: cannot write %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    return 0;
}
