// kestrova-sim-package TAR PACKAGE [BLOCK_SIZE]
// Streams a tar file into a content package: the unprotected header with the
// block size, the protected size, then blocks led by their chained SHA-1.
#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <cstdio>

namespace {

QByteArray U32(quint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kestrova-sim-package TAR PACKAGE [BLOCK_SIZE]\n");
        return 2;
    }
    const qint64 blockSize = argc > 3 ? QByteArray(argv[3]).toLongLong() : 102400;
    QFile tar(QString::fromLocal8Bit(argv[1]));
    QFile package(QString::fromLocal8Bit(argv[2]));
    if (blockSize <= 64 || !tar.open(QIODevice::ReadOnly) || !package.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "kestrova-sim-package: cannot open the files\n");
        return 1;
    }

    const QByteArray strings = QByteArray("format=map") + '\0';
    const QByteArray area = U32(1) + U32(quint32(strings.size())) + strings;
    const qint64 firstData = blockSize - area.size();
    const qint64 tarSize = tar.size();
    const qint64 blocks = tarSize <= firstData ? 1 : 1 + (tarSize - firstData + blockSize - 1) / blockSize;
    const quint64 protectedSize = quint64(blocks * 20 + area.size() + tarSize);

    const QByteArray parameter = "bs=" + QByteArray::number(blockSize) + '\0';
    QByteArray header = "_unprot_" + U32(1) + U32(quint32(parameter.size())) + parameter;
    QByteArray size(8, '\0');
    qToLittleEndian(protectedSize, size.data());
    package.write(header + size);

    QByteArray previous;
    for (qint64 k = 0; k < blocks; ++k) {
        QByteArray block = k == 0 ? area + tar.read(firstData) : tar.read(blockSize);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(block);
        hash.addData(previous);
        previous = hash.result();
        package.write(previous);
        package.write(block);
    }
    return package.error() == QFileDevice::NoError ? 0 : 1;
}
