#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// What a FAT file system (the storage unit's) can hold. A name it can't hold
// is refused, never changed: FAT would quietly drop a trailing dot or space,
// and two names that differ only in letter case are one file there.
class FatRules
{
public:
    // A file of 4 GiB or more does not fit a FAT file.
    static constexpr quint64 kMaxFileSize = (quint64(1) << 32) - 1;
    static constexpr int kMaxNameLength = 255;
    static constexpr int kMaxPathLength = 260;

    // Why the path (with "/" between its parts) can't be one on FAT; empty
    // when it can.
    static QString NameRefusal(const QString& path);
    static QString SizeRefusal(quint64 size);

    // The names of one install, to find two that are one on FAT.
    class NameSet
    {
    public:
        // Why path clashes with one added before (other than itself); empty
        // when it does not. A folder repeated is no clash.
        QString Add(const QString& path, bool folder);

    private:
        QSet<QString> iFiles;
        QSet<QString> iFolders;
        QHash<QString, QString> iSpelling;
    };
};
