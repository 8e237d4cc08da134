// Writes what an X display shows to a PNG file, for the screenshots of the
// program's windows: kestrova-screen-grab FILE [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "usage: kestrova-screen-grab FILE [X Y WIDTH HEIGHT]\n";

} // namespace

int main(int argc, char** argv)
{
    // The usage and a missing display are told before Qt looks for one: its
    // platform plug-in would abort without a word of what to do.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 && argc != 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("kestrova-screen-grab: no display to grab (DISPLAY is not set)\n", stderr);
        return 1;
    }
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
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
