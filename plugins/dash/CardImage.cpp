#include "CardImage.h"

#include <QBuffer>
#include <QIODevice>

#include <cstring>
#include <ctime>
#include <ext2fs/ext2fs.h>
// com_err.h has no C++ guard of its own.
extern "C" {
#include <et/com_err.h>
}
#include <vector>

namespace {

constexpr qint64 kPieceSize = 256 * 1024;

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
    err = ext2fs_read_bitmaps(fs);
    if (err) {
        ext2fs_close_free(&fs);
        return Fail(QStringLiteral("cannot read the image's bitmaps"), err);
    }
    iFs = fs;
    return true;
}

bool CardImage::Close()
{
    if (!iFs)
        return true;
    const errcode_t err = ext2fs_close_free(&iFs);
    iFs = nullptr;
    if (err)
        return Fail(QStringLiteral("cannot close the image"), err);
    return true;
}

bool CardImage::Flush()
{
    const errcode_t err = ext2fs_flush(iFs);
    if (err)
        return Fail(QStringLiteral("cannot flush the image"), err);
    return true;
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
    return MakeFolderChain(*parts) != 0 && Flush();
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
        Flush();
        return false;
    }
    // 2. The data and the new inode reach the image before anything names them.
    if (!Flush())
        return false;
    // 3. One directory block changes: the name now means the new inode.
    if (old) {
        if (!ReplaceEntry(folder, name, inode) || !Flush())
            return false;
        // 4. The old content is let go last.
        return ReleaseInode(old) && Flush();
    }
    return AddEntry(folder, name, inode, EXT2_FT_REG_FILE) && Flush();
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
    return Flush() && ReleaseInode(inode) && Flush();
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
    const blk64_t free = ext2fs_free_blocks_count(iFs->super);
    const blk64_t reserved = ext2fs_r_blocks_count(iFs->super);
    return free > reserved ? qint64(free - reserved) * qint64(iFs->blocksize) : 0;
}
