#pragma once

#include <QByteArray>
#include <QString>

// Writes tar streams for the tests, from the ustar layout itself rather than
// through the code under test.
class TarBuilder
{
public:
    enum class Checksum
    {
        Unsigned,
        Signed,
        Wrong
    };

    static QByteArray Header(const QByteArray& name, quint64 size, char type = '0',
                             Checksum checksum = Checksum::Unsigned);

    TarBuilder& Directory(const QByteArray& name);
    TarBuilder& File(const QByteArray& name, const QByteArray& data, char type = '0');
    TarBuilder& Link(const QByteArray& name, const QByteArray& target, char type = '2');
    TarBuilder& Raw(const QByteArray& bytes);
    // The two zero blocks that close an archive.
    TarBuilder& End();

    QByteArray Bytes() const { return iBytes; }

    // Deterministic bytes that differ from block to block.
    static QByteArray Pattern(qint64 size, quint32 seed);

private:
    QByteArray iBytes;
};
