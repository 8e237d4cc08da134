#include "SimVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamWriter>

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
    if (::geteuid() != 0) {
        reason = QStringLiteral("not root: no loop device");
        return false;
    }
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
    if (!MountFat(output)) {
        reason = QStringLiteral("mount failed: %1").arg(output.section(QLatin1Char('\n'), 0, 0));
        QFile::remove(ImagePath());
        return false;
    }
    return true;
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
    if (QFileInfo::exists(ImagePath()))
        return IsMounted() || MountFat(error);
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
    if (!WriteIdentity(options, error))
        return false;
    if (kind == QLatin1String("fat32") && options.iFree >= 0) {
        // The rest of the volume is taken, so that the file system itself is full.
        struct statvfs info;
        if (::statvfs(QFile::encodeName(iMountPath).constData(), &info) == 0) {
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

bool SimVolume::Remove(QString& error)
{
    QString output;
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
