#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// Writes content packages for the tests: an optional unprotected header, the
// protected size, then the tar bytes cut into blocks, each led by the chained
// SHA-1 digest.
struct PackageBuilder
{
    bool withUnprotectedHeader = true;
    QList<QByteArray> unprotected;
    QList<QByteArray> protectedParameters{"version=3", "product=maps"};
    int blockSize = 102400;
    QByteArray tar;

    QByteArray Build() const;

    // Length of the part before block 1.
    qint64 HeaderLength() const;
    // Offset where block k (1-based) starts.
    qint64 BlockStart(int k) const { return HeaderLength() + qint64(k - 1) * (blockSize + 20); }
    // Bytes of tar data that fit into block 1.
    qint64 FirstBlockTarBytes() const;
};
