// Writes files into a card image the way an install does and prints how many
// bytes reached the image file per file, beside what the file itself needs:
//   kestrova-cardbench IMAGE FILES SIZE PER_JOB
// FILES files of SIZE bytes go below "maps/", PER_JOB of them per job (one
// commit each). The bytes are the process's own write calls (/proc/self/io
// "wchar"), from opening the image to closing it.
#include "CardImage.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

qint64 BytesWrittenByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: kestrova-cardbench IMAGE FILES SIZE PER_JOB\n");
        return 2;
    }
    const int files = args.at(2).toInt();
    const qint64 size = args.at(3).toLongLong();
    const int perJob = qMax(1, args.at(4).toInt());
    const QByteArray content(int(size), 'm');

    const qint64 before = BytesWrittenByProcess();
    CardImage image;
    if (!image.Open(args.at(1), CardImage::Mode::ReadWrite)) {
        std::fprintf(stderr, "%s\n", qPrintable(image.LastError()));
        return 1;
    }
    const qint64 block = image.BlockSize();
    for (int i = 0; i < files; ++i) {
        if (!image.WriteFile(QStringLiteral("maps/f%1.dat").arg(i), content)) {
            std::fprintf(stderr, "%s\n", qPrintable(image.LastError()));
            return 1;
        }
        if ((i + 1) % perJob == 0 && !image.Commit()) {
            std::fprintf(stderr, "%s\n", qPrintable(image.LastError()));
            return 1;
        }
    }
    if (!image.Close()) {
        std::fprintf(stderr, "%s\n", qPrintable(image.LastError()));
        return 1;
    }
    const qint64 written = BytesWrittenByProcess() - before;
    // The file's own blocks, its inode's block and its folder's block.
    const qint64 own = ((size + block - 1) / block + 2) * block;
    const double perFile = double(written) / files;
    std::printf("%d files of %lld bytes, %d per job: %.0f bytes written per file, %.2fx the file's own "
                "blocks with its inode and folder blocks (%lld) (goal: under 2x)\n",
                files, static_cast<long long>(size), perJob, perFile, perFile / double(own),
                static_cast<long long>(own));
    return 0;
}
