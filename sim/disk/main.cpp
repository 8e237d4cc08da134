// kestrova-sim-disk: a storage unit's volume, simulated on this computer.
//   kestrova-sim-disk make DIR [--muid M] [--name N] [--model M] [--version V]
//                     [--size MIB] [--free BYTES] [--read-only] [--folder] [--no-identity]
//   kestrova-sim-disk read-only DIR on|off
//   kestrova-sim-disk pull DIR | plug DIR
//   kestrova-sim-disk check DIR MAKERFILE...
//   kestrova-sim-disk keep DIR | remove DIR
// See docs/simulated-peers.md.

#include "SimVolume.h"
#include "VolumeCheck.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

int Usage()
{
    QTextStream(stderr) << "usage: kestrova-sim-disk make DIR [--muid M] [--name N] [--model M] [--version V]"
                           " [--size MIB] [--free BYTES] [--read-only] [--folder] [--no-identity]\n"
                           "       kestrova-sim-disk read-only DIR on|off\n"
                           "       kestrova-sim-disk pull DIR | plug DIR\n"
                           "       kestrova-sim-disk check DIR MAKERFILE...\n"
                           "       kestrova-sim-disk keep DIR | remove DIR\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2)
        return Usage();
    QTextStream out(stdout);
    const QString command = arguments.at(0);
    const QString dir = arguments.at(1);
    QString error;

    if (command == QLatin1String("make")) {
        SimVolume::Options options;
        for (int i = 2; i < arguments.size(); ++i) {
            const QString& a = arguments.at(i);
            const bool hasValue = i + 1 < arguments.size();
            bool ok = true;
            if (a == QLatin1String("--read-only"))
                options.iReadOnly = true;
            else if (a == QLatin1String("--folder"))
                options.iFolder = true;
            else if (a == QLatin1String("--no-identity"))
                options.iNoIdentity = true;
            else if (a == QLatin1String("--muid") && hasValue)
                options.iMuid = arguments.at(++i);
            else if (a == QLatin1String("--name") && hasValue)
                options.iName = arguments.at(++i);
            else if (a == QLatin1String("--model") && hasValue)
                options.iModel = arguments.at(++i);
            else if (a == QLatin1String("--version") && hasValue)
                options.iVersion = arguments.at(++i);
            else if (a == QLatin1String("--size") && hasValue)
                options.iSizeMib = arguments.at(++i).toInt(&ok);
            else if (a == QLatin1String("--free") && hasValue)
                options.iFree = arguments.at(++i).toLongLong(&ok);
            else
                return Usage();
            if (!ok || options.iSizeMib < 33 || options.iFree < -1)
                return Usage();
        }
        QString kind;
        QString reason;
        SimVolume volume(dir);
        if (!volume.Make(options, kind, reason, error)) {
            QTextStream(stderr) << "kestrova-sim-disk: " << error << '\n';
            return 1;
        }
        out << "volume " << kind << ' ' << dir;
        if (!reason.isEmpty())
            out << " (" << reason << ')';
        out << '\n';
        out << "mount " << SimVolume::WayName(volume.MountWay()) << '\n';
        if (!options.iNoIdentity)
            out << "identity " << options.iMuid.toUpper() << '\n';
        if (options.iReadOnly)
            out << "read-only on\n";
        return 0;
    }
    if (command == QLatin1String("read-only")) {
        if (arguments.size() != 3 ||
            (arguments.at(2) != QLatin1String("on") && arguments.at(2) != QLatin1String("off")))
            return Usage();
        const bool on = arguments.at(2) == QLatin1String("on");
        if (!SimVolume(dir).SetReadOnly(on, error)) {
            QTextStream(stderr) << "kestrova-sim-disk: " << error << '\n';
            return 1;
        }
        out << "read-only " << arguments.at(2) << '\n';
        return 0;
    }
    if (command == QLatin1String("check")) {
        if (arguments.size() < 3)
            return Usage();
        const VolumeCheck check(dir);
        bool all = true;
        for (const QString& file : arguments.mid(2)) {
            QString line;
            all = check.Check(file, line) && all;
            out << line << '\n';
        }
        return all ? 0 : 1;
    }
    if (command == QLatin1String("pull") || command == QLatin1String("plug")) {
        SimVolume volume(dir);
        if (!(command == QLatin1String("pull") ? volume.Pull(error) : volume.Plug(error))) {
            QTextStream(stderr) << "kestrova-sim-disk: " << error << '\n';
            return 1;
        }
        out << (command == QLatin1String("pull") ? "pulled " : "plugged ") << dir << '\n';
        return 0;
    }
    if (command == QLatin1String("keep")) {
        if (!SimVolume(dir).Keep(error)) {
            QTextStream(stderr) << "kestrova-sim-disk: " << error << '\n';
            return 1;
        }
        out << "kept " << dir << '\n';
        return 0;
    }
    if (command == QLatin1String("remove")) {
        if (!SimVolume(dir).Remove(error)) {
            QTextStream(stderr) << "kestrova-sim-disk: " << error << '\n';
            return 1;
        }
        out << "removed " << dir << '\n';
        return 0;
    }
    return Usage();
}
