// One tar header block, and a tar stream unpacked in two pieces into a
// scratch folder, which nothing may escape.
#include "TarArchive.h"
#include "TarFileHeader.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir& Scratch()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    if (size >= 512) {
        const TarFileHeader header(bytes);
        if (header.IsValid() && header.GetFilePath().size() > 99) {
            std::abort();
        }
    }

    const QString root = Scratch().path();
    const QString target = root + QStringLiteral("/target");
    {
        TarArchive archive(target, (size % 2) == 1);
        const qint64 half = qint64(size) / 3;
        archive.Unpack(bytes, half);
        archive.Unpack(bytes + half, qint64(size) - half);
        archive.Finish();
    }
    const QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (left.size() > 1 || (left.size() == 1 && left.first() != QLatin1String("target"))) {
        std::abort();
    }
    QDir(target).removeRecursively();
    return 0;
}
