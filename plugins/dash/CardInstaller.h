#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class CardImage;

// One job for the card: a file from the download cache.
struct CardItem
{
    QString url;
    QString file;   // the cached copy on the PC
    QByteArray md5; // the MD5 the cache validated the file against (hex); empty: a plain file is refused
    QString name;   // the URL's last component
    bool IsPackage() const;
};

// Installs a job into an open card image. A content package (".pkg") is
// verified and unpacked by Cargobox into a staging folder on the PC first;
// only a package that passed whole, holds no symbolic link or special file
// and nothing for "system" or "personal", and fits in blocks and inodes is
// copied into the image, file by file, each through the image's
// new-inode-then-swap write. A hard link of the archive becomes a second name
// of the same file on the card; its target must be a file the package wrote
// before it. A package that
// fails half-way is taken back, so the card keeps its old content. The caller
// commits the image once the job is recorded. Any other file is
// checked against its MD5 before it is written to "content/<name>" and read
// back from the image against the same MD5.
class CardInstaller
{
public:
    enum class Result
    {
        Installed,
        InvalidPackage, // a block failed its digest, or the package is damaged
        DigestMismatch, // a plain file does not match its MD5 (before or after writing)
        NoRoom,         // the package does not fit on the card: nothing of it was written
        EntryRefused,   // a symbolic link, a special file, a hard link to anything but an earlier file
                        // of the package, or a file for "system" or "personal": nothing written
        WriteFailed,    // the image refused a write (damaged, pulled out)
        Stopped
    };

    CardInstaller(CardImage& image, const QString& stagingFolder, std::function<bool()> stop);

    Result Install(const CardItem& item, const std::function<void(double)>& progress);
    QString Message() const { return iMessage; }
    // After NoRoom: the bytes the card lacks for the item (0 when it lacked an inode).
    qint64 RoomNeeded() const { return iRoomNeeded; }
    // Where a plain file goes inside the image.
    static QString PlainFileTarget(const QString& name);
    // "system" (the card's own files, written only by the program) and
    // "personal" (the user's favourites and points): no package writes there.
    static bool IsReserved(const QStringList& parts);

private:
    Result InstallPackage(const CardItem& item, const std::function<void(double)>& progress);
    Result InstallPlainFile(const CardItem& item, const std::function<void(double)>& progress);
    Result Fail(Result result, const QString& message);
    // What the job's line in "system/installed.txt" takes (the record is
    // written anew with it): bytes, and one more inode counted into inodes.
    qint64 RecordNeed(qint64& inodes) const;

    CardImage& iImage;
    QString iStaging;
    std::function<bool()> iStop;
    QString iMessage;
    qint64 iRoomNeeded = 0;
};
