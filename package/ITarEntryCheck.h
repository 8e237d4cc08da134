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
        // A link or a special file: never written.
        Other
    };

    virtual ~ITarEntryCheck() = default;
    // name as the archive gives it. True lets the entry be written. False with
    // an empty refusal passes over it quietly; with a refusal (why, for the
    // report) the entry counts as one that could not be written.
    virtual bool Admit(const QString& name, quint64 size, Kind kind, QString& refusal) = 0;
};
