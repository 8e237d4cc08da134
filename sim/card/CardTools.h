#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The e2fsprogs and tar commands the simulated card is made and judged with.
namespace CardTools {

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a program (found in PATH or the administrator's folders) with a time limit.
Run Execute(const QString& program, const QStringList& arguments, int timeLimitMs = 120000);
QString Find(const QString& program);
// "Block size" and "Free blocks" of the image, from dumpe2fs -h.
qint64 SuperblockValue(const QString& image, const QString& field);
// The byte offset of the inode table block that holds the root folder.
qint64 RootInodeTableOffset(const QString& image);
bool Overwrite(const QString& file, qint64 offset, qint64 count);

} // namespace CardTools
