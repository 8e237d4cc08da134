// kestrova-sim-device: a unit on a USB network link, simulated on this
// computer: its relay server, its web service and the install sessions its
// triggers start. Prints one line per event; see docs/simulated-peers.md.

#include "ControlInput.h"
#include "DeviceOptions.h"
#include "SimulatedUnit.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-sim-device"));

    DeviceOptions options;
    QString error;
    if (!options.Parse(QCoreApplication::arguments(), error)) {
        QTextStream(stderr) << "kestrova-sim-device: " << error << '\n';
        return 2;
    }

    SimulatedUnit unit(options);
    if (!unit.Listen(error)) {
        QTextStream(stderr) << "kestrova-sim-device: " << error << '\n';
        return 1;
    }

    ControlInput control;
    QObject::connect(&control, &ControlInput::command, &unit, [&unit](const QString& command) {
        if (command == QLatin1String("silent"))
            unit.SetSilent(true);
        else if (command == QLatin1String("answer"))
            unit.SetSilent(false);
        else if (command == QLatin1String("toggle-silent"))
            unit.SetSilent(!unit.IsSilent());
        else if (command == QLatin1String("drop-relay"))
            unit.DropRelay();
        else if (command == QLatin1String("refuse-relay"))
            unit.SetRelayRefusing(true);
        else if (command == QLatin1String("leave-rescue"))
            unit.LeaveRescue();
        else if (command == QLatin1String("accept-relay"))
            unit.SetRelayRefusing(false);
        else if (command.startsWith(QLatin1String("refuse-data ")))
            unit.RefuseDataConnections(command.mid(12).toInt());
        else if (command.startsWith(QLatin1String("flood ")))
            unit.FloodRelay(command.mid(6).toInt());
        else if (command == QLatin1String("quit"))
            QCoreApplication::quit();
    });
    return app.exec();
}
