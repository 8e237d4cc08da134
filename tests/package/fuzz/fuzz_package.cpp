// Feeds arbitrary bytes to the package parser: whole, and in pieces whose
// sizes come from the input itself. Both must give the same verdict, report
// and last valid position. Then, with checking off, unpacks whatever tar
// stream it carries into a scratch folder, which nothing may escape.
#include "Cargobox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Verdict
{
    bool valid;
    QStringList messages;
    quint64 lastValid;
};

Verdict Feed(const QByteArray& package, const QByteArray& sizes)
{
    Cargobox box(QString(), false, false, true);
    bool valid = true;
    qsizetype offset = 0;
    qsizetype i = 0;
    while (valid && offset < package.size()) {
        const qsizetype n =
            sizes.isEmpty() ? package.size() : 1 + static_cast<unsigned char>(sizes[i++ % sizes.size()]);
        valid = box.UpdateParsePackage(package.mid(offset, n));
        offset += n;
    }
    if (valid) {
        valid = box.UpdateParsePackage(QByteArray());
    }
    return {valid, box.Messages(), box.LastValidBlockPosition()};
}

QTemporaryDir& Scratch()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const qsizetype split = qMin<qsizetype>(data[0] % 16, qsizetype(size) - 1);
    const QByteArray sizes(reinterpret_cast<const char*>(data) + 1, split);
    const QByteArray package(reinterpret_cast<const char*>(data) + 1 + split, qsizetype(size) - 1 - split);

    const Verdict whole = Feed(package, QByteArray());
    const Verdict pieces = Feed(package, sizes);
    if (whole.valid != pieces.valid || whole.messages != pieces.messages ||
        whole.lastValid != pieces.lastValid) {
        std::abort();
    }

    const QString root = Scratch().path();
    const QString target = root + QStringLiteral("/target");
    const QString path = root + QStringLiteral("/input.pkg");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return 0;
        }
        file.write(package);
    }
    Cargobox unpacker(target, true, false, false);
    unpacker.ParsePackage(path, 1 + (split ? sizes.at(0) & 0x7f : 4096));
    const QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : left) {
        if (name != QLatin1String("target") && name != QLatin1String("input.pkg")) {
            std::abort();
        }
    }
    QDir(target).removeRecursively();
    return 0;
}
