// Writes a few well-formed packages and tar streams as starting points for
// the fuzzers: fuzz_seeds PACKAGE_CORPUS TAR_CORPUS
#include "PackageBuilder.h"
#include "TarBuilder.h"

#include <QDir>
#include <QFile>

namespace {

void Write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const QString packages = QString::fromLocal8Bit(argv[1]);
    const QString tars = QString::fromLocal8Bit(argv[2]);

    const QByteArray tar = TarBuilder()
                               .Directory("Top/")
                               .File("Top/a", TarBuilder::Pattern(700, 1))
                               .File("Top/sub/b", "b")
                               .Link("Top/l", "a")
                               .File("../up", "x")
                               .End()
                               .Bytes();
    Write(tars, "tar", tar);
    Write(tars, "signed", TarBuilder::Header("caf\xc3\xa9", 0, '0', TarBuilder::Checksum::Signed));

    PackageBuilder builder;
    builder.unprotected = {"bs=256", "x=1"};
    builder.blockSize = 256;
    builder.tar = tar;
    // The first byte of a fuzz input chooses how many following bytes give piece sizes.
    Write(packages, "small-blocks", QByteArray(1, '\3') + "\x10\x01\xff" + builder.Build());
    builder.withUnprotectedHeader = false;
    builder.blockSize = 102400;
    Write(packages, "plain", QByteArray(1, '\0') + builder.Build());
    return 0;
}
