#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// The record of what is installed on a unit (ZORVIK/Installed.xml):
//   <installed>
//     <job url=".." md5=".." name=".." time="ISO 8601"><file path=".."/>...</job>
//   </installed>
// Also the form of an install's commit journal in its staging folder: the
// same element for the one job whose files are being moved into place.
// Written atomically; read with bounds (it lies on the unit's volume).
class InstalledRecord
{
public:
    struct Entry
    {
        QString iUrl;
        QString iMd5Hex;
        QString iName;
        QString iTime;
        // Relative to the content folder, in UTF-8: half the memory of the
        // same names as text, for a record at its bound.
        QByteArrayList iFiles;
    };

    static constexpr qint64 kMaxSize = 16 * 1024 * 1024;
    static constexpr int kMaxFiles = 200000;
    // A job is a few bytes in the file and far more in memory: a record that
    // names more than this many is not the program's.
    static constexpr int kMaxEntries = 10000;

    // False when the file exists but can't be read as a record (then the
    // record is taken as empty: what is on the unit is installed again).
    bool Read(const QString& path);
    // Writes the record atomically (see WriteAtomically), streamed to the
    // file: a record at its bound is never held whole in memory.
    bool Write(const QString& path, QString* error) const;

    const QList<Entry>& Entries() const { return iEntries; }
    const Entry* Find(const QString& url) const;
    // Replaces the entry of the same URL. A record that would go past a
    // bound its reader holds (entries, files or bytes) lets its oldest
    // entries go, so that what is written always reads back; the entry put
    // stays (check it with Fits first).
    void Put(const Entry& entry);
    // A record of this entry alone is within the bounds; why not, when not.
    static bool Fits(const Entry& entry, QString* why = nullptr);
    // Bytes that naming path takes in the record (no fewer than written).
    static qint64 FileBytes(const QString& path);

    QByteArray Document() const;
    // The size of Document(), counted without making it.
    qint64 DocumentSize() const;
    bool Parse(const QByteArray& document);

    // Writes data to path.tmp, brings it to the disk, renames it over path and
    // syncs the folder: a unit pulled out at any moment holds the old file or
    // the new one.
    static bool WriteAtomically(const QString& path, const QByteArray& data, QString* error);
    // The same, with what write puts into the file.
    static bool WriteAtomically(const QString& path, const std::function<bool(QIODevice&)>& write,
                                QString* error);
    // Brings a written file (or a folder's entries) to the disk.
    static bool Sync(const QString& path);

private:
    // Bytes of the entry in the document, and its files.
    static qint64 EntryBytes(const Entry& entry);
    // False when the device refused a write.
    bool WriteDocument(QIODevice& device) const;
    int FileCount() const;

    QList<Entry> iEntries;
};
