#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;
struct struct_ext2_filsys;

// The file system inside an in-dash unit's card image (ext2 or ext3), read and
// written through libext2fs without mounting it: no root rights and no loop
// device. The image is untrusted: paths are resolved one component at a time
// from the root, never through a symbolic link, and every size, depth and count
// is bounded. Only an image that passed ImageCheck should be opened.
//
// Writes are grouped into jobs. Within a job a file's data goes to a new inode,
// then one directory entry is switched to it; the inode it replaces (or a
// removed file's) is kept allocated. Commit() ends the job: the data, inodes
// and folders reach the disk first (fsync), then the replaced inodes are freed,
// and only then are the changed bitmap blocks, the group descriptors and the
// superblock written, once. A cut before the commit's end leaves an image whose
// bitmaps do not match its inodes, which e2fsck reports: damaged, never wrong.
// Rollback() undoes a job that failed half-way: every switched name points at
// its old inode again and the new inodes go.
//
// One thread at a time; paths inside the image use "/" and may start with it.
class CardImage
{
public:
    enum class Mode
    {
        ReadOnly,
        ReadWrite
    };

    struct Entry
    {
        QString path; // from the root, without a leading "/"
        bool folder = false;
        qint64 size = 0;
    };

    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxNameLength = 255;
    static constexpr int kMaxListedEntries = 100000;
    // The most names one file may have (ext2/3 stop at 65000).
    static constexpr int kMaxLinks = 65000;

    CardImage() = default;
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    // Read-write refuses an image with quota files: libext2fs does not keep
    // their usage, so any write would leave e2fsck a card it reports.
    bool Open(const QString& imagePath, Mode mode);
    // Commits what is still pending (read-write) and closes; false when that failed.
    bool Close();
    // Ends the job (see above); false when a write or the flush failed.
    bool Commit();
    // Takes back every change since the last commit; false when that failed.
    bool Rollback();
    // Bytes written to the image file since it was opened (for measuring).
    qint64 BytesWritten() const;
    bool IsOpen() const { return iFs != nullptr; }
    QString LastError() const { return iError; }

    bool Exists(const QString& path);
    bool IsFolder(const QString& path);
    // The whole file when it holds at most maxSize bytes; nullopt otherwise.
    std::optional<QByteArray> ReadFile(const QString& path, qint64 maxSize);
    // Streams the file to sink in pieces; false when it is missing or a read failed.
    bool ReadFileTo(const QString& path, const std::function<bool(const char*, qint64)>& sink);
    std::optional<qint64> FileSize(const QString& path);

    // Replaces (or creates) the file with size bytes read from source. The
    // parent folders are made as needed. On failure the old file stays as it was.
    bool WriteFile(const QString& path, QIODevice& source, qint64 size);
    bool WriteFile(const QString& path, const QByteArray& bytes);
    bool MakeFolders(const QString& path);
    // Makes path a second name of the plain file target (a hard link): one
    // more folder entry, the same inode, its link count one higher. A file
    // already called path is replaced, and let go at the commit as WriteFile
    // lets go of what it replaces; Rollback takes the name back.
    bool AddLink(const QString& path, const QString& target);
    // Removes a plain file (not a folder); true when it is gone (also when it was never there).
    bool RemoveFile(const QString& path);

    // Below folder ("" for the root), depth first, folders before their content.
    // At most kMaxListedEntries entries and kMaxDepth levels; false when a bound was hit.
    bool List(const QString& folder, QList<Entry>& entries);

    // Bytes that a write may still use (free blocks less those kept for the
    // administrator), and inodes still free: both counted from the bitmaps, as
    // e2fsck counts them, not taken from the superblock's counts.
    qint64 FreeBytes() const;
    qint64 FreeInodes() const;
    qint64 BlockSize() const;
    // What a file of size bytes takes from the free space: its blocks and a
    // generous share of block-map blocks.
    qint64 BytesNeeded(qint64 size) const;

    // The path split into its components, or nullopt when it names anything
    // but a place below the root ("..", ".", empty names, too deep, too long).
    static std::optional<QStringList> SplitPath(const QString& path);

    // Why the image must not be written (quota files), read without writing;
    // empty when it may be, or when it can't be opened at all.
    static QString WriteRefusal(const QString& imagePath);

    // The file system's UUID (hex) read from the image's superblock, also of
    // an image too damaged to open; empty when there is no ext2/3 superblock.
    static QByteArray ReadUuid(const QString& imagePath);

private:
    bool Fail(const QString& message, long code = 0);
    // The inode of path's last component; 0 when missing. Folders only on the way.
    unsigned LookUp(const QStringList& parts, bool& failed);
    unsigned LookUpChild(unsigned folder, const QString& name, bool& failed);
    unsigned MakeFolderChain(const QStringList& parts);
    bool IsFolderInode(unsigned inode);
    bool ReplaceEntry(unsigned folder, const QString& name, unsigned newInode);
    bool AddEntry(unsigned folder, const QString& name, unsigned inode, int fileType);
    bool ReleaseInode(unsigned inode);
    bool WriteChangedBitmaps();
    void TakeBitmapSnapshot();
    void DropBitmapSnapshot();
    bool ListFolder(unsigned folder, const QString& prefix, int depth, QList<Entry>& entries);

    // One name changed by the running job: what it meant before and now.
    struct Change
    {
        unsigned folder = 0;
        QString name;
        unsigned oldInode = 0; // 0: the name is new
        unsigned newInode = 0; // 0: the name was removed
        int fileType = 0;
    };

    struct_ext2_filsys* iFs = nullptr;
    Mode iMode = Mode::ReadOnly;
    QString iError;
    QList<Change> iChanges;
    // The bitmaps as the image holds them since the last commit, to find the
    // groups whose bitmap blocks must be written.
    void* iBlockSnapshot = nullptr;
    void* iInodeSnapshot = nullptr;
};
