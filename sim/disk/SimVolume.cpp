#include "SimVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QXmlStreamWriter>

#include <csignal>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        if (output)
            *output = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

constexpr qint64 kMakerFolderRoom = 64 * 1024;

QString FirstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

SimVolume::SimVolume(const QString& mountPath)
    : iMountPath(QDir::cleanPath(QFileInfo(mountPath).absoluteFilePath()))
{
}

bool SimVolume::IsMounted() const
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray target = QFile::encodeName(iMountPath);
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 1 && fields.at(1) == target)
            return true;
    }
    return false;
}

QByteArray SimVolume::IdentityDocument(const Options& options)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("unitinfo"));
    writer.writeTextElement(QStringLiteral("muid"), options.iMuid);
    writer.writeTextElement(QStringLiteral("name"), options.iName);
    writer.writeTextElement(QStringLiteral("model"), options.iModel);
    writer.writeTextElement(QStringLiteral("softwareversion"), options.iVersion);
    if (options.iFree >= 0)
        writer.writeTextElement(QStringLiteral("freespace"), QString::number(options.iFree));
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

bool SimVolume::MakeFat(const Options& options, QString& reason)
{
    QFile image(ImagePath());
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !image.resize(qint64(options.iSizeMib) << 20)) {
        reason = QStringLiteral("the image could not be made");
        return false;
    }
    image.close();
    QString output;
    if (!Run(QStringLiteral("mkfs.vfat"),
             {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"), QStringLiteral("KESTROVA"),
              ImagePath()},
             &output)) {
        reason = QStringLiteral("mkfs.vfat failed: %1").arg(output);
        QFile::remove(ImagePath());
        return false;
    }
    QString loop;
    if (::geteuid() != 0)
        loop = QStringLiteral("no loop mount (not root)");
    else if (MountFat(output))
        return true;
    else
        loop = QStringLiteral("the loop mount failed: %1").arg(FirstLine(output));
    // What the reason says: the loop mount is what failed; FUSE, where it
    // then works, is how the volume is mounted.
    // The same image, through a file system driver in user space.
    QString fuse;
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        fuse = QStringLiteral("no /dev/fuse");
    else if ((iFreshFree = FreeOnImage()) <= 0)
        fuse = QStringLiteral("mtools' mdir could not read the image");
    else if (MountFuse(false, output))
        reason = QStringLiteral("mounted through FUSE (fusefat); %1").arg(loop);
    else
        fuse = QStringLiteral("fusefat failed: %1").arg(FirstLine(output));
    if (fuse.isEmpty())
        return true;
    reason = loop + QStringLiteral("; ") + fuse;
    QFile::remove(ImagePath());
    return false;
}

qint64 SimVolume::FreeOnImage() const
{
    QProcess mdir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    mdir.setProcessEnvironment(environment);
    mdir.start(QStringLiteral("mdir"), {QStringLiteral("-i"), ImagePath(), QStringLiteral("::/")});
    if (!mdir.waitForFinished(10000) || mdir.exitCode() != 0)
        return -1;
    for (const QByteArray& line : mdir.readAllStandardOutput().split('\n')) {
        if (!line.contains("bytes free"))
            continue;
        QByteArray digits;
        for (char c : line.left(line.indexOf("bytes free"))) {
            if (c >= '0' && c <= '9')
                digits += c;
        }
        bool ok = false;
        const qint64 free = digits.toLongLong(&ok);
        return ok ? free : -1;
    }
    return -1;
}

bool SimVolume::FuseReadOnly() const
{
    QFile mark(FuseMarkPath());
    return mark.open(QIODevice::ReadOnly) && mark.readAll().startsWith("ro");
}

SimVolume::Way SimVolume::MountWay() const
{
    if (!QFileInfo::exists(ImagePath()))
        return Way::None;
    return QFileInfo::exists(FuseMarkPath()) ? Way::Fuse : Way::Loop;
}

const char* SimVolume::WayName(Way way)
{
    switch (way) {
    case Way::Loop:
        return "loop";
    case Way::Fuse:
        return "fuse";
    case Way::None:
        break;
    }
    return "none";
}

bool SimVolume::MountFuse(bool readOnly, QString& error)
{
    // fusefat writes only when asked to with "rw+".
    if (!Run(QStringLiteral("fusefat"),
             {QStringLiteral("-o"), readOnly ? QStringLiteral("ro") : QStringLiteral("rw+"), ImagePath(),
              iMountPath},
             &error) ||
        !IsMounted()) {
        if (error.isEmpty())
            error = QStringLiteral("%1 is not mounted").arg(iMountPath);
        return false;
    }
    QFile mark(FuseMarkPath());
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        mark.write(readOnly ? "ro\n" : "rw\n") < 0) {
        error = QStringLiteral("%1 could not be written").arg(FuseMarkPath());
        return false;
    }
    return true;
}

QList<qint64> SimVolume::FuseDrivers() const
{
    QList<qint64> drivers;
    const QByteArray image = QFile::encodeName(ImagePath());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.read(8192).split('\0');
        if (arguments.isEmpty() || !arguments.first().endsWith("fusefat") || !arguments.contains(image))
            continue;
        // A driver that has ended but is not yet reaped is gone.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.read(512);
            const int close = line.lastIndexOf(')');
            if (close > 0 && line.mid(close + 2, 1) == "Z")
                continue;
        }
        drivers << pid;
    }
    return drivers;
}

bool SimVolume::EndFuseDrivers(int waitMs)
{
    constexpr int kStep = 20;
    for (int waited = 0; waited < waitMs && !FuseDrivers().isEmpty(); waited += kStep)
        QThread::msleep(kStep);
    for (int signal : {SIGTERM, SIGKILL}) {
        const QList<qint64> drivers = FuseDrivers();
        if (drivers.isEmpty())
            return true;
        for (qint64 pid : drivers)
            ::kill(pid_t(pid), signal);
        for (int waited = 0; waited < 2000 && !FuseDrivers().isEmpty(); waited += kStep)
            QThread::msleep(kStep);
    }
    return FuseDrivers().isEmpty();
}

bool SimVolume::UnmountFuse(QString& error)
{
    // Lazily, should a file on it still be open; the driver is then ended,
    // so that what is still written through it fails as on a unit pulled out.
    if (IsMounted() && !Run(QStringLiteral("fusermount"), {QStringLiteral("-u"), iMountPath}, &error) &&
        !Run(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), iMountPath}, &error))
        return false;
    if (!EndFuseDrivers(2000)) {
        error = QStringLiteral("the fusefat driver of %1 did not end").arg(ImagePath());
        return false;
    }
    return true;
}

void SimVolume::FillUntil(qint64 free)
{
    // The file system does not tell its free space: written full, then
    // given back what is to stay free.
    QFile filler(iMountPath + QStringLiteral("/RESERVED.BIN"));
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray chunk(1 << 20, '\0');
    qint64 written = 0;
    for (qint64 n; (n = filler.write(chunk)) > 0 && filler.flush();)
        written += n;
    written = filler.size();
    filler.resize(qMax<qint64>(0, written - free));
}

bool SimVolume::MountFat(QString& error)
{
    return Run(QStringLiteral("mount"),
               {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                QStringLiteral("loop,uid=%1,gid=%2,utf8=1,shortname=mixed").arg(::getuid()).arg(::getgid()),
                ImagePath(), iMountPath},
               &error);
}

bool SimVolume::Pull(QString& error)
{
    if (MountWay() == Way::Fuse)
        return UnmountFuse(error);
    if (QFileInfo::exists(ImagePath())) {
        // Lazily, should a file on it still be open.
        if (!Run(QStringLiteral("umount"), {iMountPath}, &error) &&
            !Run(QStringLiteral("umount"), {QStringLiteral("-l"), iMountPath}, &error))
            return false;
        return true;
    }
    if (IsMounted() && !Run(QStringLiteral("umount"), {iMountPath}, &error))
        return false; // a read-only bind mount
    if (!QDir().rename(iMountPath, PulledPath())) {
        error = QStringLiteral("%1 could not be moved aside").arg(iMountPath);
        return false;
    }
    return true;
}

bool SimVolume::Plug(QString& error)
{
    if (MountWay() == Way::Fuse) {
        if (IsMounted())
            return true;
        // A driver still on the image would write it alongside the new one.
        if (!EndFuseDrivers(0)) {
            error = QStringLiteral("the fusefat driver of %1 did not end").arg(ImagePath());
            return false;
        }
        return MountFuse(FuseReadOnly(), error);
    }
    if (QFileInfo::exists(ImagePath()))
        return IsMounted() || MountFat(error);
    // A folder kept in place is plugged in already.
    if (!QFileInfo::exists(PulledPath()) && QFileInfo(iMountPath + QStringLiteral("/ZORVIK")).isDir())
        return true;
    if (!QDir().rename(PulledPath(), iMountPath)) {
        error = QStringLiteral("%1 could not be moved back").arg(PulledPath());
        return false;
    }
    return true;
}

bool SimVolume::WriteIdentity(const Options& options, QString& error)
{
    const QString folder = iMountPath + QStringLiteral("/ZORVIK");
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("%1 could not be made").arg(folder);
        return false;
    }
    if (options.iNoIdentity)
        return true;
    QFile file(folder + QStringLiteral("/UnitInfo.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(IdentityDocument(options)) < 0) {
        error = QStringLiteral("the identity file could not be written");
        return false;
    }
    return true;
}

bool SimVolume::Make(const Options& options, QString& kind, QString& reason, QString& error)
{
    if (!QDir().mkpath(iMountPath) || !QDir(iMountPath).isEmpty()) {
        error = QStringLiteral("%1 must be an empty folder").arg(iMountPath);
        return false;
    }
    kind = QStringLiteral("folder");
    if (options.iFolder)
        reason = QStringLiteral("asked for");
    else if (MakeFat(options, reason))
        kind = QStringLiteral("fat32");
    // The unit tells its free space where its file system can't: fusefat
    // gives no size. What the maker's folder takes is left out of it.
    Options identity = options;
    if (MountWay() == Way::Fuse && identity.iFree < 0)
        identity.iFree = qMax<qint64>(0, iFreshFree - kMakerFolderRoom);
    if (!WriteIdentity(identity, error))
        return false;
    if (kind == QLatin1String("fat32") && options.iFree >= 0) {
        // The rest of the volume is taken, so that the file system itself is full.
        struct statvfs info;
        if (::statvfs(QFile::encodeName(iMountPath).constData(), &info) == 0 && info.f_blocks == 0) {
            FillUntil(options.iFree);
        } else if (::statvfs(QFile::encodeName(iMountPath).constData(), &info) == 0) {
            const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
            QFile filler(iMountPath + QStringLiteral("/RESERVED.BIN"));
            if (free > options.iFree && filler.open(QIODevice::WriteOnly)) {
                const QByteArray chunk(1 << 20, '\0');
                for (qint64 left = free - options.iFree; left > 0; left -= chunk.size())
                    filler.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
            }
        }
    }
    ::sync();
    return !options.iReadOnly || SetReadOnly(true, error);
}

bool SimVolume::SetReadOnly(bool readOnly, QString& error)
{
    QString output;
    const QString mode = readOnly ? QStringLiteral("ro") : QStringLiteral("rw");
    if (MountWay() == Way::Fuse) {
        // fusefat can't be remounted: mounted anew in the other mode.
        if (IsMounted() && FuseReadOnly() == readOnly)
            return true;
        return UnmountFuse(error) && MountFuse(readOnly, error);
    }
    if (IsMounted()) {
        // The FAT volume, or a folder already bound onto itself.
        if (!Run(QStringLiteral("mount"),
                 {QStringLiteral("-o"),
                  QStringLiteral("remount,%1").arg(mode) +
                      (QFileInfo::exists(ImagePath()) ? QString() : QStringLiteral(",bind")),
                  iMountPath},
                 &output)) {
            error = output;
            return false;
        }
        return true;
    }
    if (!readOnly)
        return true;
    if (::geteuid() == 0) {
        // Root writes through any permission: a read-only bind mount holds.
        if (!Run(QStringLiteral("mount"), {QStringLiteral("--bind"), iMountPath, iMountPath}, &output) ||
            !Run(QStringLiteral("mount"),
                 {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), iMountPath}, &output)) {
            error = output;
            return false;
        }
        return true;
    }
    return Run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), iMountPath}, &error);
}

bool SimVolume::Keep(QString& error)
{
    if (MountWay() == Way::None)
        return true;
    // As pulled out: the image stays, with what was written on it.
    return !IsMounted() || Pull(error);
}

bool SimVolume::Remove(QString& error)
{
    QString output;
    if (MountWay() == Way::Fuse) {
        if (!UnmountFuse(error))
            return false;
        QFile::remove(FuseMarkPath());
    }
    while (IsMounted()) {
        if (!Run(QStringLiteral("umount"), {iMountPath}, &output)) {
            error = output;
            return false;
        }
    }
    QFile::remove(ImagePath());
    if (QFileInfo::exists(PulledPath()))
        QDir(PulledPath()).removeRecursively();
    Run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), iMountPath});
    return QDir(iMountPath).removeRecursively();
}
