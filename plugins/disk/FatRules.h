#pragma once

#include <QHash>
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

    // The names of one install, to find two that are one on FAT. Each name
    // is kept as two 64-bit hashes (of its FAT form, of its spelling), keyed
    // afresh for every set, so that the memory a package can take is bounded
    // by kMaxNames, not by the length of its names; two different names are
    // taken for one only by a hash collision (about 1 in 10^8 for a set at
    // its bound), which refuses the package, never lets a clash through.
    class NameSet
    {
    public:
        // Files and folders (its paths' folders included) of one install.
        static constexpr int kMaxNames = 400000;

        NameSet();
        // Why path clashes with one added before (other than itself), or
        // passes the bound; empty when it does not. A folder repeated is no
        // clash.
        QString Add(const QString& path, bool folder);
        int Size() const { return int(iNames.size()); }

    private:
        // Why the name can't be added; empty when it was (or was there).
        QString Put(const QString& spelling, bool folder, const QString& shown);

        // The hash of a name's FAT form → the hash of its spelling, shifted
        // left by one, with the low bit set for a folder.
        QHash<quint64, quint64> iNames;
        size_t iFormSeed;
        size_t iSpellingSeed;
    };
};
