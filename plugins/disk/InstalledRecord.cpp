#include "InstalledRecord.h"

#include "VolumeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool InstalledRecord::Sync(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool InstalledRecord::WriteAtomically(const QString& path, const QByteArray& data, QString* error)
{
    return WriteAtomically(
        path, [&data](QIODevice& file) { return file.write(data) == data.size(); }, error);
}

bool InstalledRecord::WriteAtomically(const QString& path, const std::function<bool(QIODevice&)>& write,
                                      QString* error)
{
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    int failure = 0;
    if (ok) {
        QFile file;
        ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && write(file) && file.flush();
        if (!ok)
            failure = errno;
    }
    ok = ok && ::fsync(fd) == 0;
    if (!failure)
        failure = errno;
    if (fd >= 0)
        ::close(fd);
    if (ok && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        ok = false;
    if (!ok) {
        if (error)
            *error = QStringLiteral("%1 could not be written: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(failure ? failure : errno)));
        ::unlink(name.constData());
        return false;
    }
    Sync(QFileInfo(path).absolutePath());
    return true;
}

bool InstalledRecord::Write(const QString& path, QString* error) const
{
    return WriteAtomically(
        path, [this](QIODevice& file) { return WriteDocument(file); }, error);
}

const InstalledRecord::Entry* InstalledRecord::Find(const QString& url) const
{
    for (const Entry& entry : iEntries) {
        if (entry.iUrl == url)
            return &entry;
    }
    return nullptr;
}

namespace {

// Counts what is written to it and keeps none of it: the size of a document
// without the document.
class ByteCounter : public QIODevice
{
public:
    ByteCounter() { open(QIODevice::WriteOnly); }
    qint64 Count() const { return iCount; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        iCount += size;
        return size;
    }

private:
    qint64 iCount = 0;
};

void WriteEntry(QXmlStreamWriter& writer, const InstalledRecord::Entry& entry)
{
    writer.writeStartElement(QStringLiteral("job"));
    writer.writeAttribute(QStringLiteral("url"), entry.iUrl);
    writer.writeAttribute(QStringLiteral("md5"), entry.iMd5Hex);
    writer.writeAttribute(QStringLiteral("name"), entry.iName);
    writer.writeAttribute(QStringLiteral("time"), entry.iTime);
    for (const QByteArray& file : entry.iFiles) {
        writer.writeEmptyElement(QStringLiteral("file"));
        writer.writeAttribute(QStringLiteral("path"), QString::fromUtf8(file));
    }
    writer.writeEndElement();
}

} // namespace

qint64 InstalledRecord::EntryBytes(const Entry& entry)
{
    // As written inside the record: at the same depth, with the same indent.
    ByteCounter bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("installed"));
    writer.writeCharacters(QString()); // closes the start tag
    const qint64 before = bytes.Count();
    WriteEntry(writer, entry);
    return bytes.Count() - before;
}

qint64 InstalledRecord::FileBytes(const QString& path)
{
    // The element, its indent and the attribute; every character the writer
    // escapes as the longest entity it may use.
    qint64 bytes = qint64(sizeof("        <file path=\"\"/>\n"));
    const QByteArray utf8 = path.toUtf8();
    for (const char c : utf8)
        bytes +=
            (c == '&' || c == '<' || c == '>' || c == '"' || c == '\t' || c == '\n' || c == '\r') ? 6 : 1;
    return bytes;
}

int InstalledRecord::FileCount() const
{
    int files = 0;
    for (const Entry& entry : iEntries)
        files += int(entry.iFiles.size());
    return files;
}

bool InstalledRecord::Fits(const Entry& entry, QString* why)
{
    InstalledRecord alone;
    alone.iEntries << entry;
    const qint64 bytes = alone.DocumentSize();
    if (entry.iFiles.size() <= kMaxFiles && bytes <= kMaxSize)
        return true;
    if (why)
        *why = QStringLiteral("%1 files (%2 bytes) are more than the unit's record can name "
                              "(%3 files, %4 bytes)")
                   .arg(entry.iFiles.size())
                   .arg(bytes)
                   .arg(kMaxFiles)
                   .arg(kMaxSize);
    return false;
}

void InstalledRecord::Put(const Entry& entry)
{
    bool replaced = false;
    for (Entry& existing : iEntries) {
        if (existing.iUrl == entry.iUrl) {
            existing = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        if (iEntries.size() >= kMaxEntries)
            iEntries.removeFirst();
        iEntries << entry;
    }
    // The record stays one its reader takes: the oldest entries make room,
    // by files and by bytes (counted per entry, then checked whole).
    int files = FileCount();
    qint64 bytes = 256;
    QList<qint64> sizes;
    for (const Entry& each : std::as_const(iEntries)) {
        sizes << EntryBytes(each);
        bytes += sizes.constLast();
    }
    int drop = 0;
    const auto keep = [&] { return iEntries.size() - drop > 1; };
    while (keep() && (files > kMaxFiles || bytes > kMaxSize)) {
        const Entry& oldest = iEntries.at(drop);
        if (oldest.iUrl == entry.iUrl)
            break;
        files -= int(oldest.iFiles.size());
        bytes -= sizes.at(drop);
        ++drop;
    }
    iEntries.erase(iEntries.begin(), iEntries.begin() + drop);
    while (iEntries.size() > 1 && iEntries.first().iUrl != entry.iUrl && DocumentSize() > kMaxSize)
        iEntries.removeFirst();
}

QByteArray InstalledRecord::Document() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteDocument(buffer);
    return buffer.data();
}

qint64 InstalledRecord::DocumentSize() const
{
    ByteCounter bytes;
    WriteDocument(bytes);
    return bytes.Count();
}

bool InstalledRecord::WriteDocument(QIODevice& device) const
{
    QXmlStreamWriter writer(&device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("installed"));
    for (const Entry& entry : iEntries)
        WriteEntry(writer, entry);
    writer.writeEndElement();
    writer.writeEndDocument();
    return !writer.hasError();
}

bool InstalledRecord::Parse(const QByteArray& document)
{
    iEntries.clear();
    QXmlStreamReader reader(document);
    int depth = 0;
    int files = 0;
    Entry* current = nullptr;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (depth == 1 && reader.name() != QLatin1String("installed"))
                break;
            if (depth == 2 && reader.name() == QLatin1String("job")) {
                if (iEntries.size() >= kMaxEntries)
                    break;
                Entry entry;
                entry.iUrl = attributes.value(QLatin1String("url")).toString();
                entry.iMd5Hex = attributes.value(QLatin1String("md5")).toString();
                entry.iName = attributes.value(QLatin1String("name")).toString();
                entry.iTime = attributes.value(QLatin1String("time")).toString();
                iEntries << entry;
                current = &iEntries.last();
            } else if (depth == 3 && current && reader.name() == QLatin1String("file")) {
                if (++files > kMaxFiles)
                    break;
                QByteArray path = attributes.value(QLatin1String("path")).toUtf8();
                path.squeeze(); // without the room the conversion made
                current->iFiles << std::move(path);
            } else if (depth > 3) {
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (--depth == 1)
                current = nullptr;
        }
    }
    if (reader.hasError() || files > kMaxFiles || depth > 3 || (!reader.atEnd())) {
        iEntries.clear();
        return false;
    }
    return true;
}

bool InstalledRecord::Read(const QString& path)
{
    iEntries.clear();
    QByteArray document;
    switch (VolumeFile::Read(path, kMaxSize, document)) {
    case VolumeFile::Status::Read:
        return Parse(document);
    case VolumeFile::Status::Missing:
        return true; // nothing installed yet
    case VolumeFile::Status::NotAFile:
    case VolumeFile::Status::TooLarge:
    case VolumeFile::Status::Unreadable:
        break;
    }
    return false;
}
