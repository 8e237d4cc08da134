// One start of a program guarded by SingleInstanceGuard: prints "first" when
// it holds the guard and "unhide" each time a later start asks it to show
// itself; a later start ends with the guard's error code.

#include "SingleInstanceGuard.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    Platform::SingleInstanceGuard guard(arguments.value(1, QStringLiteral("KestrovaTest")));
    if (!guard.Acquire()) {
        std::printf("second\n");
        return guard.LastError();
    }
    QObject::connect(&guard, &Platform::SingleInstanceGuard::unhide, [] {
        std::printf("unhide\n");
        std::fflush(stdout);
    });
    std::printf("first\n");
    std::fflush(stdout);
    return app.exec();
}
