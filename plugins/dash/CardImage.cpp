#include "CardImage.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include <cstring>
#include <ctime>
#include <ext2fs/ext2fs.h>
#include <mutex>
// com_err.h has no C++ guard of its own.
extern "C" {
#include <et/com_err.h>
}
#include <vector>

namespace {

constexpr qint64 kPieceSize = 256 * 1024;

// Without its table, libext2fs's codes read "Unknown code ext2 NN".
void LoadErrorTexts()
{
    static std::once_flag once;
    std::call_once(once, [] { initialize_ext2_error_table(); });
}

const char* const kQuotaRefusal =
    "the card's file system keeps quota files, which this program cannot keep up to date; it is not written";

bool HasQuota(ext2_filsys fs)
{
    return ext2fs_has_feature_quota(fs->super) || ext2fs_has_feature_project(fs->super);
}

ext2fs_block_bitmap BlockMap(void* bitmap)
{
    return static_cast<ext2fs_block_bitmap>(bitmap);
}

ext2fs_inode_bitmap InodeMap(void* bitmap)
{
    return static_cast<ext2fs_inode_bitmap>(bitmap);
}

QByteArray Name8(const QString& name)
{
    return name.toUtf8();
}

struct FindEntry
{
    QByteArray name;
    ext2_ino_t newInode = 0;
    bool found = false;
};

// Points the entry called name at another inode: one directory block changes.
int ReplaceCallback(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* data)
{
    auto* find = static_cast<FindEntry*>(data);
    const int length = ext2fs_dirent_name_len(dirent);
    if (length != find->name.size() || std::memcmp(dirent->name, find->name.constData(), length) != 0)
        return 0;
    dirent->inode = find->newInode;
    find->found = true;
    return DIRENT_CHANGED | DIRENT_ABORT;
}

struct ListState
{
    std::vector<std::pair<QByteArray, ext2_ino_t>> children;
    int limit = 0;
    bool overflow = false;
};

int ListCallback(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* data)
{
    auto* state = static_cast<ListState*>(data);
    const int length = ext2fs_dirent_name_len(dirent);
    if ((length == 1 && dirent->name[0] == '.') ||
        (length == 2 && dirent->name[0] == '.' && dirent->name[1] == '.'))
        return 0;
    if (int(state->children.size()) >= state->limit) {
        state->overflow = true;
        return DIRENT_ABORT;
    }
    state->children.emplace_back(QByteArray(dirent->name, length), dirent->inode);
    return 0;
}

} // namespace

CardImage::~CardImage()
{
    Close();
}

bool CardImage::Fail(const QString& message, long code)
{
    iError = code ? QStringLiteral("%1: %2").arg(message, QString::fromUtf8(error_message(code))) : message;
    return false;
}

bool CardImage::Open(const QString& imagePath, Mode mode)
{
    LoadErrorTexts();
    Close();
    iError.clear();
    iMode = mode;
    int flags = EXT2_FLAG_64BITS;
    if (mode == Mode::ReadWrite)
        flags |= EXT2_FLAG_RW;
    ext2_filsys fs = nullptr;
    const QByteArray path = imagePath.toLocal8Bit();
    errcode_t err = ext2fs_open2(path.constData(), nullptr, flags, 0, 0, unix_io_manager, &fs);
    if (err)
        return Fail(QStringLiteral("cannot open the image %1").arg(imagePath), err);
    // A journal that still waits to be replayed means the file system is not
    // what its metadata says until the unit replays it; leave it alone.
    if (ext2fs_has_feature_journal_needs_recovery(fs->super)) {
        ext2fs_close_free(&fs);
        return Fail(QStringLiteral("the image's journal needs recovery"));
    }
    // Quota files hold each owner's usage; libext2fs allocates without
    // updating them, and e2fsck then finds the card damaged after our writes.
    if (mode == Mode::ReadWrite && HasQuota(fs)) {
        ext2fs_close_free(&fs);
        return Fail(QLatin1String(kQuotaRefusal));
    }
    err = ext2fs_read_bitmaps(fs);
    if (err) {
        ext2fs_close_free(&fs);
        return Fail(QStringLiteral("cannot read the image's bitmaps"), err);
    }
    iFs = fs;
    if (mode == Mode::ReadWrite) {
        // The backup superblocks stay as they are, as a mounted file system
        // leaves them: rewriting every copy on every commit wears the card for
        // nothing, and e2fsck takes the primary one.
        iFs->flags |= EXT2_FLAG_MASTER_SB_ONLY;
        TakeBitmapSnapshot();
        if (!iBlockSnapshot || !iInodeSnapshot) {
            DropBitmapSnapshot();
            ext2fs_close_free(&iFs);
            iFs = nullptr;
            return Fail(QStringLiteral("no memory for the image's bitmaps"));
        }
    }
    return true;
}

bool CardImage::Close()
{
    if (!iFs)
        return true;
    bool ok = true;
    if (iMode == Mode::ReadWrite)
        ok = Commit();
    DropBitmapSnapshot();
    iChanges.clear();
    const errcode_t err = ext2fs_close_free(&iFs);
    iFs = nullptr;
    if (err)
        return Fail(QStringLiteral("cannot close the image"), err);
    return ok;
}

qint64 CardImage::BytesWritten() const
{
    if (!iFs || !iFs->io->manager->get_stats)
        return 0;
    io_stats stats = nullptr;
    if (iFs->io->manager->get_stats(iFs->io, &stats) || !stats)
        return 0;
    return qint64(stats->bytes_written);
}

void CardImage::TakeBitmapSnapshot()
{
    DropBitmapSnapshot();
    ext2fs_generic_bitmap blocks = nullptr;
    ext2fs_generic_bitmap inodes = nullptr;
    if (!ext2fs_copy_bitmap(iFs->block_map, &blocks))
        iBlockSnapshot = blocks;
    if (!ext2fs_copy_bitmap(iFs->inode_map, &inodes))
        iInodeSnapshot = inodes;
}

void CardImage::DropBitmapSnapshot()
{
    if (iBlockSnapshot)
        ext2fs_free_block_bitmap(BlockMap(iBlockSnapshot));
    if (iInodeSnapshot)
        ext2fs_free_inode_bitmap(InodeMap(iInodeSnapshot));
    iBlockSnapshot = nullptr;
    iInodeSnapshot = nullptr;
}

// What libext2fs's own bitmap writer does, for the groups whose bitmaps
// changed only: on a large card the whole set is hundreds of blocks, and a
// job changes a few.
bool CardImage::WriteChangedBitmaps()
{
    const int csum = ext2fs_has_group_desc_csum(iFs);
    const unsigned blockBytes = EXT2_CLUSTERS_PER_GROUP(iFs->super) / 8;
    const unsigned inodeBytes = EXT2_INODES_PER_GROUP(iFs->super) / 8;
    std::vector<char> now(iFs->blocksize);
    std::vector<char> before(iFs->blocksize);
    blk64_t blockAt = EXT2FS_B2C(iFs, iFs->super->s_first_data_block);
    ext2_ino_t inodeAt = 1;
    for (dgrp_t group = 0; group < iFs->group_desc_count;
         ++group, blockAt += blockBytes * 8, inodeAt += inodeBytes * 8) {
        if (!(csum && ext2fs_bg_flags_test(iFs, group, EXT2_BG_BLOCK_UNINIT))) {
            std::memset(now.data(), 0xff, now.size());
            std::memset(before.data(), 0xff, before.size());
            errcode_t err =
                ext2fs_get_block_bitmap_range2(iFs->block_map, blockAt, blockBytes * 8, now.data());
            if (!err)
                err = ext2fs_get_block_bitmap_range2(BlockMap(iBlockSnapshot), blockAt, blockBytes * 8,
                                                     before.data());
            if (err)
                return Fail(QStringLiteral("cannot read the block bitmap"), err);
            if (std::memcmp(now.data(), before.data(), blockBytes) != 0) {
                if (group == iFs->group_desc_count - 1) {
                    // The bits past the last block are set, as e2fsck expects.
                    const unsigned bits = unsigned(EXT2FS_NUM_B2C(
                        iFs, (ext2fs_blocks_count(iFs->super) - iFs->super->s_first_data_block) %
                                 EXT2_BLOCKS_PER_GROUP(iFs->super)));
                    if (bits)
                        for (unsigned bit = bits; bit < iFs->blocksize * 8; ++bit)
                            ext2fs_set_bit(bit, now.data());
                }
                err = ext2fs_block_bitmap_csum_set(iFs, group, now.data(), int(blockBytes));
                ext2fs_group_desc_csum_set(iFs, group);
                const blk64_t where = ext2fs_block_bitmap_loc(iFs, group);
                if (!err && where)
                    err = io_channel_write_blk64(iFs->io, where, 1, now.data());
                if (err)
                    return Fail(QStringLiteral("cannot write the block bitmap"), err);
                iFs->flags |= EXT2_FLAG_DIRTY;
            }
        }
        if (!(csum && ext2fs_bg_flags_test(iFs, group, EXT2_BG_INODE_UNINIT))) {
            std::memset(now.data(), 0xff, now.size());
            std::memset(before.data(), 0xff, before.size());
            errcode_t err =
                ext2fs_get_inode_bitmap_range2(iFs->inode_map, inodeAt, inodeBytes * 8, now.data());
            if (!err)
                err = ext2fs_get_inode_bitmap_range2(InodeMap(iInodeSnapshot), inodeAt, inodeBytes * 8,
                                                     before.data());
            if (err)
                return Fail(QStringLiteral("cannot read the inode bitmap"), err);
            if (std::memcmp(now.data(), before.data(), inodeBytes) != 0) {
                err = ext2fs_inode_bitmap_csum_set(iFs, group, now.data(), int(inodeBytes));
                ext2fs_group_desc_csum_set(iFs, group);
                const blk64_t where = ext2fs_inode_bitmap_loc(iFs, group);
                if (!err && where)
                    err = io_channel_write_blk64(iFs->io, where, 1, now.data());
                if (err)
                    return Fail(QStringLiteral("cannot write the inode bitmap"), err);
                iFs->flags |= EXT2_FLAG_DIRTY;
            }
        }
    }
    // libext2fs's own writer would write every group again.
    iFs->flags &= ~(EXT2_FLAG_BB_DIRTY | EXT2_FLAG_IB_DIRTY);
    return true;
}

bool CardImage::Commit()
{
    if (!iFs || iMode != Mode::ReadWrite)
        return true;
    // Nothing changed: nothing is written.
    if (iChanges.isEmpty() && !(iFs->flags & (EXT2_FLAG_DIRTY | EXT2_FLAG_BB_DIRTY | EXT2_FLAG_IB_DIRTY)))
        return true;
    // 1. Every new inode, its data and every switched folder entry reach the
    //    disk while the bitmaps there still call them free: a cut up to here
    //    leaves the old files named, with bitmaps e2fsck reports.
    errcode_t err = io_channel_flush(iFs->io);
    if (err)
        return Fail(QStringLiteral("cannot flush the image"), err);
    // 2. Only now are the inodes that no name means any more let go, so that
    //    none of their blocks was taken by this job's new files.
    bool ok = true;
    for (const Change& change : std::as_const(iChanges)) {
        if (change.oldInode && !ReleaseInode(change.oldInode))
            ok = false;
    }
    iChanges.clear();
    // 3. The changed bitmap blocks, the group descriptors and the superblock, once.
    if (!WriteChangedBitmaps())
        return false;
    err = ext2fs_flush(iFs);
    if (err)
        return Fail(QStringLiteral("cannot flush the image"), err);
    TakeBitmapSnapshot();
    if (!iBlockSnapshot || !iInodeSnapshot)
        return Fail(QStringLiteral("no memory for the image's bitmaps"));
    return ok;
}

bool CardImage::Rollback()
{
    if (!iFs || iMode != Mode::ReadWrite)
        return true;
    bool ok = true;
    for (int i = int(iChanges.size()) - 1; i >= 0; --i) {
        const Change change = iChanges.at(i);
        if (change.newInode == 0) {
            ok = AddEntry(change.folder, change.name, change.oldInode, change.fileType) && ok;
            continue;
        }
        if (change.oldInode) {
            ok = ReplaceEntry(change.folder, change.name, change.oldInode) && ok;
        } else {
            const QByteArray name8 = Name8(change.name);
            const errcode_t err = ext2fs_unlink(iFs, change.folder, name8.constData(), change.newInode, 0);
            if (err)
                ok = Fail(QStringLiteral("cannot take back %1").arg(change.name), err);
        }
        ok = ReleaseInode(change.newInode) && ok;
    }
    iChanges.clear();
    return ok;
}

QString CardImage::WriteRefusal(const QString& imagePath)
{
    LoadErrorTexts();
    ext2_filsys fs = nullptr;
    const QByteArray path = imagePath.toLocal8Bit();
    if (ext2fs_open2(path.constData(), nullptr, EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs))
        return QString();
    const bool quota = HasQuota(fs);
    ext2fs_close_free(&fs);
    return quota ? QLatin1String(kQuotaRefusal) : QString();
}

QByteArray CardImage::ReadUuid(const QString& imagePath)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(1024))
        return QByteArray();
    const QByteArray super = file.read(1024);
    // The superblock's magic (0xEF53, little-endian at 56), its UUID at 104.
    if (super.size() < 120 || uchar(super.at(56)) != 0x53 || uchar(super.at(57)) != 0xEF)
        return QByteArray();
    const QByteArray uuid = super.mid(104, 16);
    if (uuid == QByteArray(16, '\0'))
        return QByteArray();
    return uuid.toHex();
}

std::optional<QStringList> CardImage::SplitPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            continue;
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)) ||
            Name8(part).size() > kMaxNameLength)
            return std::nullopt;
        parts << part;
    }
    if (parts.size() > kMaxDepth)
        return std::nullopt;
    return parts;
}

bool CardImage::IsFolderInode(unsigned inode)
{
    struct ext2_inode data;
    if (ext2fs_read_inode(iFs, inode, &data))
        return false;
    return LINUX_S_ISDIR(data.i_mode);
}

unsigned CardImage::LookUpChild(unsigned folder, const QString& name, bool& failed)
{
    const QByteArray name8 = Name8(name);
    ext2_ino_t inode = 0;
    const errcode_t err = ext2fs_lookup(iFs, folder, name8.constData(), name8.size(), nullptr, &inode);
    if (err == EXT2_ET_FILE_NOT_FOUND)
        return 0;
    if (err) {
        failed = true;
        Fail(QStringLiteral("cannot look up %1").arg(name), err);
        return 0;
    }
    if (inode < EXT2_FIRST_INODE(iFs->super) && inode != EXT2_ROOT_INO) {
        failed = true;
        Fail(QStringLiteral("%1 points at a reserved inode").arg(name));
        return 0;
    }
    if (inode > iFs->super->s_inodes_count) {
        failed = true;
        Fail(QStringLiteral("%1 points outside the inode table").arg(name));
        return 0;
    }
    return inode;
}

unsigned CardImage::LookUp(const QStringList& parts, bool& failed)
{
    unsigned current = EXT2_ROOT_INO;
    for (int i = 0; i < parts.size(); ++i) {
        // Every component but the last must be a real folder: a symbolic link
        // is never followed, so no path leads out of the place it names.
        if (!IsFolderInode(current)) {
            failed = true;
            Fail(QStringLiteral("%1 is not a folder").arg(parts.mid(0, i).join(QLatin1Char('/'))));
            return 0;
        }
        current = LookUpChild(current, parts.at(i), failed);
        if (!current)
            return 0;
    }
    return current;
}

bool CardImage::Exists(const QString& path)
{
    const auto parts = SplitPath(path);
    bool failed = false;
    return iFs && parts && LookUp(*parts, failed) != 0;
}

bool CardImage::IsFolder(const QString& path)
{
    const auto parts = SplitPath(path);
    bool failed = false;
    if (!iFs || !parts)
        return false;
    const unsigned inode = LookUp(*parts, failed);
    return inode && IsFolderInode(inode);
}

std::optional<qint64> CardImage::FileSize(const QString& path)
{
    const auto parts = SplitPath(path);
    bool failed = false;
    if (!iFs || !parts || parts->isEmpty())
        return std::nullopt;
    const unsigned inode = LookUp(*parts, failed);
    struct ext2_inode data;
    if (!inode || ext2fs_read_inode(iFs, inode, &data) || !LINUX_S_ISREG(data.i_mode))
        return std::nullopt;
    return qint64(EXT2_I_SIZE(&data));
}

bool CardImage::ReadFileTo(const QString& path, const std::function<bool(const char*, qint64)>& sink)
{
    const auto parts = SplitPath(path);
    bool failed = false;
    if (!iFs || !parts || parts->isEmpty())
        return Fail(QStringLiteral("not a file path: %1").arg(path));
    const unsigned inode = LookUp(*parts, failed);
    if (!inode)
        return failed ? false : Fail(QStringLiteral("no such file: %1").arg(path));
    struct ext2_inode data;
    if (ext2fs_read_inode(iFs, inode, &data) || !LINUX_S_ISREG(data.i_mode))
        return Fail(QStringLiteral("not a plain file: %1").arg(path));
    ext2_file_t file = nullptr;
    errcode_t err = ext2fs_file_open(iFs, inode, 0, &file);
    if (err)
        return Fail(QStringLiteral("cannot open %1").arg(path), err);
    std::vector<char> buffer(kPieceSize);
    bool ok = true;
    const quint64 size = EXT2_I_SIZE(&data);
    quint64 done = 0;
    while (done < size) {
        unsigned got = 0;
        err = ext2fs_file_read(file, buffer.data(), unsigned(buffer.size()), &got);
        if (err) {
            ok = Fail(QStringLiteral("cannot read %1").arg(path), err);
            break;
        }
        if (got == 0)
            break;
        done += got;
        if (!sink(buffer.data(), got)) {
            ok = Fail(QStringLiteral("reading %1 was stopped").arg(path));
            break;
        }
    }
    ext2fs_file_close(file);
    return ok;
}

std::optional<QByteArray> CardImage::ReadFile(const QString& path, qint64 maxSize)
{
    const auto size = FileSize(path);
    if (!size || *size > maxSize) {
        if (size)
            Fail(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize));
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(int(*size));
    const bool ok = ReadFileTo(path, [&](const char* data, qint64 count) {
        if (bytes.size() + count > maxSize)
            return false;
        bytes.append(data, int(count));
        return true;
    });
    if (!ok)
        return std::nullopt;
    return bytes;
}

bool CardImage::AddEntry(unsigned folder, const QString& name, unsigned inode, int fileType)
{
    const QByteArray name8 = Name8(name);
    errcode_t err = ext2fs_link(iFs, folder, name8.constData(), inode, fileType);
    if (err == EXT2_ET_DIR_NO_SPACE) {
        err = ext2fs_expand_dir(iFs, folder);
        if (!err)
            err = ext2fs_link(iFs, folder, name8.constData(), inode, fileType);
    }
    if (err)
        return Fail(QStringLiteral("cannot add %1 to its folder").arg(name), err);
    return true;
}

unsigned CardImage::MakeFolderChain(const QStringList& parts)
{
    unsigned current = EXT2_ROOT_INO;
    for (const QString& part : parts) {
        if (!IsFolderInode(current)) {
            Fail(QStringLiteral("%1 is in the way of a folder").arg(part));
            return 0;
        }
        bool failed = false;
        unsigned child = LookUpChild(current, part, failed);
        if (failed)
            return 0;
        if (!child) {
            const QByteArray name8 = Name8(part);
            errcode_t err = ext2fs_mkdir(iFs, current, 0, name8.constData());
            if (err == EXT2_ET_DIR_NO_SPACE) {
                err = ext2fs_expand_dir(iFs, current);
                if (!err)
                    err = ext2fs_mkdir(iFs, current, 0, name8.constData());
            }
            if (err) {
                Fail(QStringLiteral("cannot make the folder %1").arg(part), err);
                return 0;
            }
            child = LookUpChild(current, part, failed);
            if (!child)
                return 0;
        }
        if (!IsFolderInode(child)) {
            Fail(QStringLiteral("a file is in the way of the folder %1").arg(part));
            return 0;
        }
        current = child;
    }
    return current;
}

bool CardImage::MakeFolders(const QString& path)
{
    if (!iFs || iMode != Mode::ReadWrite)
        return Fail(QStringLiteral("the image is not open for writing"));
    const auto parts = SplitPath(path);
    if (!parts)
        return Fail(QStringLiteral("not a folder path: %1").arg(path));
    return MakeFolderChain(*parts) != 0;
}

bool CardImage::ReplaceEntry(unsigned folder, const QString& name, unsigned newInode)
{
    FindEntry find;
    find.name = Name8(name);
    find.newInode = newInode;
    const errcode_t err = ext2fs_dir_iterate2(iFs, folder, 0, nullptr, ReplaceCallback, &find);
    if (err)
        return Fail(QStringLiteral("cannot change the entry %1").arg(name), err);
    if (!find.found)
        return Fail(QStringLiteral("the entry %1 went away").arg(name));
    return true;
}

bool CardImage::ReleaseInode(unsigned inode)
{
    struct ext2_inode data;
    errcode_t err = ext2fs_read_inode(iFs, inode, &data);
    if (err)
        return Fail(QStringLiteral("cannot read inode %1").arg(inode), err);
    if (data.i_links_count > 1) {
        --data.i_links_count;
        err = ext2fs_write_inode(iFs, inode, &data);
        return err ? Fail(QStringLiteral("cannot write inode %1").arg(inode), err) : true;
    }
    if (ext2fs_inode_has_valid_blocks2(iFs, &data)) {
        err = ext2fs_punch(iFs, inode, &data, nullptr, 0, ~0ULL);
        if (err)
            return Fail(QStringLiteral("cannot free the blocks of inode %1").arg(inode), err);
    }
    const blk64_t attributes = ext2fs_file_acl_block(iFs, &data);
    if (attributes) {
        __u32 count = 0;
        if (!ext2fs_adjust_ea_refcount3(iFs, attributes, nullptr, -1, &count, inode) && count == 0)
            ext2fs_block_alloc_stats2(iFs, attributes, -1);
        ext2fs_file_acl_block_set(iFs, &data, 0);
    }
    data.i_links_count = 0;
    data.i_dtime = __u32(std::time(nullptr));
    err = ext2fs_write_inode(iFs, inode, &data);
    if (err)
        return Fail(QStringLiteral("cannot write inode %1").arg(inode), err);
    ext2fs_inode_alloc_stats2(iFs, inode, -1, 0);
    return true;
}

bool CardImage::WriteFile(const QString& path, const QByteArray& bytes)
{
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    return WriteFile(path, source, bytes.size());
}

bool CardImage::WriteFile(const QString& path, QIODevice& source, qint64 size)
{
    if (!iFs || iMode != Mode::ReadWrite)
        return Fail(QStringLiteral("the image is not open for writing"));
    const auto parts = SplitPath(path);
    if (!parts || parts->isEmpty())
        return Fail(QStringLiteral("not a file path: %1").arg(path));
    if (size < 0)
        return Fail(QStringLiteral("no size for %1").arg(path));
    // Room for the data and a generous share of block-map blocks, so that a
    // full card is found before anything is written.
    if (BytesNeeded(size) > FreeBytes())
        return Fail(QStringLiteral("no room on the card for %1 (%2 bytes)").arg(path).arg(size));

    const QString name = parts->last();
    const unsigned folder = MakeFolderChain(parts->mid(0, parts->size() - 1));
    if (!folder)
        return false;
    bool failed = false;
    const unsigned old = LookUpChild(folder, name, failed);
    if (failed)
        return false;
    if (old) {
        struct ext2_inode oldData;
        if (ext2fs_read_inode(iFs, old, &oldData) || !LINUX_S_ISREG(oldData.i_mode))
            return Fail(QStringLiteral("%1 exists and is not a plain file").arg(path));
    }

    // 1. The data goes to a new inode that no folder names yet.
    ext2_ino_t inode = 0;
    errcode_t err = ext2fs_new_inode(iFs, folder, LINUX_S_IFREG | 0644, nullptr, &inode);
    if (err)
        return Fail(QStringLiteral("no free inode for %1").arg(path), err);
    struct ext2_inode data;
    std::memset(&data, 0, sizeof(data));
    data.i_mode = LINUX_S_IFREG | 0644;
    data.i_links_count = 1;
    data.i_atime = data.i_ctime = data.i_mtime = __u32(std::time(nullptr));
    err = ext2fs_write_new_inode(iFs, inode, &data);
    if (err)
        return Fail(QStringLiteral("cannot write the inode of %1").arg(path), err);
    ext2fs_inode_alloc_stats2(iFs, inode, +1, 0);
    if (ext2fs_has_feature_extents(iFs->super)) {
        ext2_extent_handle_t handle = nullptr;
        data.i_flags &= ~EXT4_EXTENTS_FL;
        err = ext2fs_extent_open2(iFs, inode, &data, &handle);
        if (!err)
            ext2fs_extent_free(handle);
        if (!err)
            err = ext2fs_write_inode(iFs, inode, &data);
        if (err) {
            ReleaseInode(inode);
            return Fail(QStringLiteral("cannot prepare the inode of %1").arg(path), err);
        }
    }

    ext2_file_t file = nullptr;
    err = ext2fs_file_open(iFs, inode, EXT2_FILE_WRITE, &file);
    if (err) {
        ReleaseInode(inode);
        return Fail(QStringLiteral("cannot open the new inode of %1").arg(path), err);
    }
    std::vector<char> buffer(kPieceSize);
    qint64 written = 0;
    bool ok = true;
    while (ok && written < size) {
        const qint64 want = qMin<qint64>(kPieceSize, size - written);
        const qint64 got = source.read(buffer.data(), want);
        if (got <= 0) {
            ok = Fail(QStringLiteral("the source of %1 ended after %2 bytes").arg(path).arg(written));
            break;
        }
        qint64 offset = 0;
        while (offset < got) {
            unsigned put = 0;
            err = ext2fs_file_write(file, buffer.data() + offset, unsigned(got - offset), &put);
            if (err || put == 0) {
                ok = Fail(QStringLiteral("cannot write %1").arg(path), err);
                break;
            }
            offset += put;
        }
        written += offset;
    }
    if (ok) {
        err = ext2fs_file_set_size2(file, ext2_off64_t(size));
        if (err)
            ok = Fail(QStringLiteral("cannot set the size of %1").arg(path), err);
    }
    err = ext2fs_file_close(file);
    if (ok && err)
        ok = Fail(QStringLiteral("cannot finish %1").arg(path), err);
    if (!ok) {
        ReleaseInode(inode);
        return false;
    }
    // 2. One directory block changes: the name now means the new inode. The
    //    old inode is let go at the commit, once all of this is on the disk.
    if (old ? !ReplaceEntry(folder, name, inode) : !AddEntry(folder, name, inode, EXT2_FT_REG_FILE)) {
        ReleaseInode(inode);
        return false;
    }
    iChanges.append(Change{folder, name, old, inode, EXT2_FT_REG_FILE});
    return true;
}

bool CardImage::AddLink(const QString& path, const QString& target)
{
    if (!iFs || iMode != Mode::ReadWrite)
        return Fail(QStringLiteral("the image is not open for writing"));
    const auto parts = SplitPath(path);
    const auto targetParts = SplitPath(target);
    if (!parts || parts->isEmpty())
        return Fail(QStringLiteral("not a file path: %1").arg(path));
    if (!targetParts || targetParts->isEmpty())
        return Fail(QStringLiteral("not a file path: %1").arg(target));
    if (*parts == *targetParts)
        return Fail(QStringLiteral("%1 can't be a link to itself").arg(path));
    bool failed = false;
    const unsigned inode = LookUp(*targetParts, failed);
    if (!inode)
        return failed ? false : Fail(QStringLiteral("no such file: %1").arg(target));
    struct ext2_inode data;
    errcode_t err = ext2fs_read_inode(iFs, inode, &data);
    if (err)
        return Fail(QStringLiteral("cannot read the inode of %1").arg(target), err);
    if (!LINUX_S_ISREG(data.i_mode))
        return Fail(QStringLiteral("%1 is not a plain file").arg(target));
    if (data.i_links_count >= kMaxLinks)
        return Fail(QStringLiteral("%1 has too many names").arg(target));

    const QString name = parts->last();
    const unsigned folder = MakeFolderChain(parts->mid(0, parts->size() - 1));
    if (!folder)
        return false;
    const unsigned old = LookUpChild(folder, name, failed);
    if (failed)
        return false;
    if (old == inode)
        return true; // already a name of that file
    if (old) {
        struct ext2_inode oldData;
        if (ext2fs_read_inode(iFs, old, &oldData) || !LINUX_S_ISREG(oldData.i_mode))
            return Fail(QStringLiteral("%1 exists and is not a plain file").arg(path));
    }
    // Like every change of a job, this reaches the disk at the commit's
    // flush, while the bitmaps there still show the card before the job.
    ++data.i_links_count;
    data.i_ctime = __u32(std::time(nullptr));
    err = ext2fs_write_inode(iFs, inode, &data);
    if (err)
        return Fail(QStringLiteral("cannot write the inode of %1").arg(target), err);
    if (old ? !ReplaceEntry(folder, name, inode) : !AddEntry(folder, name, inode, EXT2_FT_REG_FILE)) {
        ReleaseInode(inode); // only the count goes back down: the file keeps its other names
        return false;
    }
    // Taken back or committed as a written file is: the replaced inode goes
    // at the commit, and a rollback lets go of this one name only.
    iChanges.append(Change{folder, name, old, inode, EXT2_FT_REG_FILE});
    return true;
}

bool CardImage::RemoveFile(const QString& path)
{
    if (!iFs || iMode != Mode::ReadWrite)
        return Fail(QStringLiteral("the image is not open for writing"));
    const auto parts = SplitPath(path);
    if (!parts || parts->isEmpty())
        return Fail(QStringLiteral("not a file path: %1").arg(path));
    bool failed = false;
    const unsigned folder = LookUp(parts->mid(0, parts->size() - 1), failed);
    if (!folder)
        return !failed;
    if (!IsFolderInode(folder))
        return true;
    const unsigned inode = LookUpChild(folder, parts->last(), failed);
    if (!inode)
        return !failed;
    struct ext2_inode data;
    if (ext2fs_read_inode(iFs, inode, &data) || LINUX_S_ISDIR(data.i_mode))
        return Fail(QStringLiteral("%1 is not a file").arg(path));
    const QByteArray name8 = Name8(parts->last());
    const errcode_t err = ext2fs_unlink(iFs, folder, name8.constData(), inode, 0);
    if (err)
        return Fail(QStringLiteral("cannot remove %1").arg(path), err);
    const int type = LINUX_S_ISREG(data.i_mode)   ? EXT2_FT_REG_FILE
                     : LINUX_S_ISLNK(data.i_mode) ? EXT2_FT_SYMLINK
                                                  : EXT2_FT_UNKNOWN;
    // The inode is let go at the commit.
    iChanges.append(Change{folder, parts->last(), inode, 0, type});
    return true;
}

bool CardImage::ListFolder(unsigned folder, const QString& prefix, int depth, QList<Entry>& entries)
{
    if (depth > kMaxDepth)
        return Fail(QStringLiteral("folders nested too deep below %1").arg(prefix));
    ListState state;
    state.limit = kMaxListedEntries - int(entries.size());
    const errcode_t err = ext2fs_dir_iterate2(iFs, folder, 0, nullptr, ListCallback, &state);
    if (err)
        return Fail(QStringLiteral("cannot read the folder %1").arg(prefix), err);
    if (state.overflow)
        return Fail(QStringLiteral("too many entries"));
    for (const auto& child : state.children) {
        if (child.second == 0 || child.second > iFs->super->s_inodes_count)
            continue;
        struct ext2_inode data;
        if (ext2fs_read_inode(iFs, child.second, &data))
            continue;
        Entry entry;
        entry.path = prefix + QString::fromUtf8(child.first);
        entry.folder = LINUX_S_ISDIR(data.i_mode);
        entry.size = entry.folder ? 0 : qint64(EXT2_I_SIZE(&data));
        if (entries.size() >= kMaxListedEntries)
            return Fail(QStringLiteral("too many entries"));
        entries << entry;
        // Only real folders are descended into: a link is listed, never followed.
        if (entry.folder && entry.path != QLatin1String("lost+found") &&
            !ListFolder(child.second, entry.path + QLatin1Char('/'), depth + 1, entries))
            return false;
    }
    return true;
}

bool CardImage::List(const QString& folder, QList<Entry>& entries)
{
    entries.clear();
    const auto parts = SplitPath(folder);
    bool failed = false;
    if (!iFs || !parts)
        return Fail(QStringLiteral("not a folder path: %1").arg(folder));
    const unsigned inode = LookUp(*parts, failed);
    if (!inode || !IsFolderInode(inode))
        return Fail(QStringLiteral("no such folder: %1").arg(folder));
    const QString prefix = parts->isEmpty() ? QString() : parts->join(QLatin1Char('/')) + QLatin1Char('/');
    return ListFolder(inode, prefix, parts->size(), entries);
}

qint64 CardImage::BlockSize() const
{
    return iFs ? qint64(iFs->blocksize) : 0;
}

qint64 CardImage::BytesNeeded(qint64 size) const
{
    const qint64 block = BlockSize();
    if (block <= 0)
        return size;
    return (size + block - 1) / block * block + (size / (block * block / 4) + 2) * block;
}

qint64 CardImage::FreeBytes() const
{
    if (!iFs)
        return 0;
    const blk64_t first = iFs->super->s_first_data_block;
    const blk64_t last = ext2fs_blocks_count(iFs->super) - 1;
    blk64_t used = 0;
    if (last < first || ext2fs_count_used_clusters(iFs, first, last, &used))
        return 0;
    const blk64_t total = EXT2FS_NUM_B2C(iFs, last - first + 1);
    const blk64_t free = used < total ? EXT2FS_C2B(iFs, total - used) : 0;
    const blk64_t reserved = ext2fs_r_blocks_count(iFs->super);
    return free > reserved ? qint64(free - reserved) * qint64(iFs->blocksize) : 0;
}

qint64 CardImage::FreeInodes() const
{
    if (!iFs)
        return 0;
    const unsigned perGroup = EXT2_INODES_PER_GROUP(iFs->super);
    std::vector<unsigned char> bits((perGroup + 7) / 8);
    qint64 free = 0;
    for (dgrp_t group = 0; group < iFs->group_desc_count; ++group) {
        if (ext2fs_get_inode_bitmap_range2(iFs->inode_map, ext2_ino_t(1 + quint64(group) * perGroup),
                                           perGroup, bits.data()))
            return 0;
        qint64 used = 0;
        for (unsigned char byte : bits)
            used += __builtin_popcount(byte);
        free += qint64(perGroup) - used;
    }
    return free;
}
