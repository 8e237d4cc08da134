#pragma once

#include <QString>
#include <QtGlobal>

// Asked before an entry of a tar stream is written, so that a caller with
// rules of its own (the file system the content goes to, a dry run that only
// lists the entries) decides. Called on the unpacking thread.
class ITarEntryCheck
{
public:
    enum class Kind
    {
        File,
        Folder,
        // A link or a special file: written only where the check admits a
        // link (see Entry::iLink), a special file never.
        Other
    };

    // What a link entry points at, for checks that tell links apart.
    enum class Link
    {
        None,
        Hard,     // "1": a second name of an earlier entry of the archive
        Symbolic, // "2"
        Special   // "3", "4", "6": a device or a FIFO
    };

    struct Entry
    {
        QString iName; // as the archive gives it
        quint64 iSize = 0;
        Kind iKind = Kind::File;
        Link iLink = Link::None;
        QString iTarget; // a link's target, as the archive gives it
    };

    virtual ~ITarEntryCheck() = default;
    // name as the archive gives it. True lets the entry be written. False with
    // an empty refusal passes over it quietly; with a refusal (why, for the
    // report) the entry counts as one that could not be written.
    virtual bool Admit(const QString& name, quint64 size, Kind kind, QString& refusal) = 0;

    // The same, with a link's kind and target. True for a hard link makes it
    // a second name of its target (which must be an earlier file entry), for
    // a symbolic link a link inside the folder; a special file is never made.
    // By default, the answer of Admit.
    virtual bool AdmitEntry(const Entry& entry, QString& refusal)
    {
        return Admit(entry.iName, entry.iSize, entry.iKind, refusal);
    }
};
