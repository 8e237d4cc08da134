// cargobox: checks, unpacks and resumes content packages from the command line.
//
//   cargobox verify PACKAGE
//   cargobox unpack PACKAGE DIR
//   cargobox tar PACKAGE DIR
//   cargobox resume PACKAGE POSITION
//
// Prints the parser's report, then "last-valid-block-position: N" and
// "installed-folder: NAME". Exit status 0 when the package is valid, 1 when it
// is not, 2 for a usage error, 3 when it is valid but could not be unpacked
// whole (an entry could not be written: a full disk, a folder of that name).

#include "Cargobox.h"
#include "StandardOptions.h"
#include "TerminalProgress.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kValid = 0;
constexpr int kNotValid = 1;
constexpr int kUsage = 2;
constexpr int kUnpackFailed = 3;

const char kHelp[] = "Usage: cargobox verify PACKAGE\n"
                     "       cargobox unpack PACKAGE DIR\n"
                     "       cargobox tar PACKAGE DIR\n"
                     "       cargobox resume PACKAGE POSITION\n"
                     "Checks a navigation device's content package block by block and unpacks it\n"
                     "(unpack: the content folder, tar: the whole archive) or checks it on from a\n"
                     "byte POSITION (resume).\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     print this help and exit\n"
                     "      --version  print the version and exit\n"
                     "\n"
                     "Exit status: 0 valid, 1 not valid, 2 usage, 3 valid but not unpacked whole.\n"
                     "See cargobox(1).\n";

int Usage(const char* problem)
{
    std::fprintf(stderr,
                 "cargobox: %s\n"
                 "usage: cargobox verify PACKAGE\n"
                 "       cargobox unpack PACKAGE DIR\n"
                 "       cargobox tar PACKAGE DIR\n"
                 "       cargobox resume PACKAGE POSITION\n",
                 problem);
    return kUsage;
}

void PrintReport(const Cargobox& box, const QStringList& extra = {})
{
    QTextStream out(stdout);
    for (const QString& line : box.Messages() + extra) {
        out << line << '\n';
    }
    out << "last-valid-block-position: " << box.LastValidBlockPosition() << '\n';
    out << "installed-folder: " << box.GetInstalledFolder() << '\n';
}

int Parse(const QString& command, const QString& package, const QString& folder)
{
    const bool unpack = command == QLatin1String("unpack");
    const bool tar = command == QLatin1String("tar");
    Cargobox box(folder, unpack, tar, true);
    TerminalProgress progress(QFileInfo(package).size(), stderr);
    box.SetProgressReporter(&progress);
    box.SetThreadInterrupt(&progress);
    const bool valid = box.ParsePackage(package);
    progress.Finish();
    QStringList extra;
    if (unpack && box.UnpackFailed()) {
        extra << QStringLiteral("unpack failed: could not write %1").arg(box.FirstUnwrittenEntry());
    }
    PrintReport(box, extra);
    if (!valid) {
        return kNotValid;
    }
    return unpack && box.UnpackFailed() ? kUnpackFailed : kValid;
}

int Resume(const QString& package, quint64 position)
{
    Cargobox box(QString(), false, false, true);
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly)) {
        PrintReport(box, {QStringLiteral("File could not be opened: %1").arg(package)});
        return kNotValid;
    }
    if (!box.Resume(&file, position)) {
        PrintReport(box, {QStringLiteral("Could not resume at position %1").arg(position)});
        return kNotValid;
    }
    TerminalProgress progress(file.size() - qint64(position), stderr);
    bool valid = true;
    while (valid && !file.atEnd() && !progress.IsInterrupted()) {
        const QByteArray piece = file.read(Cargobox::kDefaultChunkSize);
        if (piece.isEmpty()) {
            break;
        }
        valid = box.UpdateParsePackage(piece);
        progress.ReportProgress(piece.size(), 0);
    }
    const bool interrupted = valid && !file.atEnd();
    if (valid && !interrupted) {
        valid = box.UpdateParsePackage(QByteArray());
    }
    progress.Finish();
    QStringList extra;
    if (!interrupted) {
        extra << (valid ? QStringLiteral("File is valid") : QStringLiteral("File is not valid"));
    }
    PrintReport(box, extra);
    // A check that was stopped before the end has not shown the package valid.
    return valid && !interrupted ? kValid : kNotValid;
}

} // namespace

int main(int argc, char** argv)
{
    if (StandardOptions::Answer(argc, argv, "cargobox", kHelp)) {
        return kValid;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (args.isEmpty()) {
        return Usage("no command given");
    }
    const QString command = args.takeFirst();
    TerminalProgress::CatchInterrupt();

    if (command == QLatin1String("verify")) {
        if (args.size() != 1) {
            return Usage("verify takes one PACKAGE");
        }
        return Parse(command, args.at(0), QString());
    }
    if (command == QLatin1String("unpack") || command == QLatin1String("tar")) {
        if (args.size() != 2) {
            return Usage("unpack and tar take a PACKAGE and a DIR");
        }
        return Parse(command, args.at(0), args.at(1));
    }
    if (command == QLatin1String("resume")) {
        bool ok = false;
        const quint64 position = args.size() == 2 ? args.at(1).toULongLong(&ok) : 0;
        if (!ok) {
            return Usage("resume takes a PACKAGE and a POSITION (a byte offset)");
        }
        return Resume(args.at(0), position);
    }
    return Usage("unknown command");
}
